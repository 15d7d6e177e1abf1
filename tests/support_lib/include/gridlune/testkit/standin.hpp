#pragma once
// The simulator stand-in (irsdk-sim) as a child process of a test, under object names no other
// test uses. Header-only: link gridlune_platform.
//
//   auto sim = StandIn::start(GRIDLUNE_IRSDK_SIM, recording, {"--loop"});
//   auto sdk = irsdk::make_system_sdk(irsdk::SdkObjectNames::with_suffix(sim->suffix));

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/platform/child_process.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/testkit/unique_name.hpp"

namespace gridlune::testkit {

struct StandIn {
  std::string suffix;
  platform::ChildProcess child;
  std::string ready; // the ready line

  // Starts the stand-in on `ibt` with `extra` arguments, stopping on the end of its input, and
  // waits for its ready line. Fails with its last output line, or the start error. A `suffix`
  // given starts it under the names of an earlier one (a simulator started again).
  static std::expected<StandIn, std::string> start(const std::filesystem::path& exe,
                                                   const std::filesystem::path& ibt,
                                                   std::vector<std::string> extra = {},
                                                   std::string suffix = {}) {
    if (suffix.empty())
      suffix = "-" + unique_object_name("gltest");
    std::vector<std::string> args = {"--ibt", ibt.string(), "--object-suffix", suffix,
                                     "--stop-on-eof"};
    args.insert(args.end(), extra.begin(), extra.end());
    GL_TRY_RETURN(child, platform::ChildProcess::start_piped(exe, args));
    StandIn s{suffix, std::move(*child), {}};
    auto line = s.next_line_with("\"event\":\"ready\"", std::chrono::seconds(30));
    if (!line)
      return std::unexpected("the stand-in did not get ready");
    s.ready = *line;
    return s;
  }

  // The next output line holding `text` (earlier lines are passed over).
  std::optional<std::string> next_line_with(std::string_view text,
                                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return std::nullopt;
      auto line = child.read_line(left);
      if (!line)
        return std::nullopt;
      if (line->find(text) != std::string::npos)
        return line;
    }
  }

  // Asks for a clean stop (end of input) and gives its "stopped" line and exit code.
  std::pair<std::optional<std::string>, std::optional<int>> stop() {
    child.close_input();
    auto line = next_line_with("\"event\":\"stopped\"", std::chrono::seconds(30));
    return {line, child.wait_for(std::chrono::seconds(30))};
  }
};

} // namespace gridlune::testkit

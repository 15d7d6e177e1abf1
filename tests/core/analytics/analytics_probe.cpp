// A small program whose runs the analytics tests start and end from outside, to see what one
// run leaves for the next in the analytics folder.
//
//   analytics_probe hold FOLDER       start analytics, write FOLDER/probe-ready, wait to be killed
//                                     (gives up after 120 s with exit code 2)
//   analytics_probe clean FOLDER      start analytics, then exit normally (exit code 0)
//   analytics_probe terminate FOLDER  start analytics with its crash hook, then fail on the main
//                                     thread with an exception nothing catches

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "gridlune/core/analytics/analytics.hpp"
#include "gridlune/logging/setup.hpp"

namespace {

using namespace gridlune::core::analytics;

std::shared_ptr<Analytics> start(const std::filesystem::path& folder) {
  record_process_start();
  AnalyticsOptions options;
  // Nothing leaves the machine: the uploader is not started, and a send would fail anyway.
  options.post = [](const std::string&,
                    const std::string&) -> std::expected<HttpReply, PostFailure> {
    return std::unexpected(PostFailure{PostFailure::Stage::Transport, "offline probe"});
  };
  return init_analytics(folder, false, "http://127.0.0.1:9", std::move(options));
}

[[noreturn]] void fail_uncaught() {
  throw std::runtime_error("探针未捕获的异常");
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: analytics_probe hold|clean|terminate FOLDER\n");
    return 64;
  }
  gridlune::logging::Targets quiet;
  quiet.standard_output = false;
  gridlune::logging::init(quiet);
  const std::string mode = argv[1];
  const std::filesystem::path folder = argv[2];
  auto analytics = start(folder);
  if (mode == "hold") {
    std::ofstream(folder / "probe-ready") << "ready";
    std::this_thread::sleep_for(std::chrono::seconds(120));
    return 2;
  }
  if (mode == "clean") {
    shutdown_analytics(*analytics);
    return 0;
  }
  if (mode == "terminate") {
    install_panic_hook(analytics);
    // noexcept: the exception reaches std::terminate with the stack not unwound.
    [&]() noexcept { fail_uncaught(); }();
  }
  return 64;
}

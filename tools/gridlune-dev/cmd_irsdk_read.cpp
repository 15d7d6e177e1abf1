// irsdk-read [--frames N] [--vars A,B,...] [--object-suffix TEXT]: waits up to 5 s for the
// simulator's shared memory (or the stand-in's) and a first frame, then prints one JSON line per
// frame read: {"tick":N,"values":{"Name":value,...}}, an array of every element for array
// variables, in the order asked (every variable, in layout order, without --vars).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command.hpp"
#include "ibt_json.hpp"
#include "irsdk/connection.hpp"

namespace gridlune::dev {
namespace {

// Connects to the shared memory, turns the wanted names into variable indexes, then prints frames
// until the requested number is reached. One deadline of five seconds covers both the connection
// and the first frame; each later frame gets five seconds of its own. The indexes belong to the
// layout they were looked up in, so a change of layout ends the run. Failures after the options
// are read leave through fail, and lines printed before that stay valid output.
constexpr const char* kUsage = "irsdk-read [--frames N] [--vars A,B,...] [--object-suffix TEXT]";

// Empty pieces are dropped: "A,,B," gives A and B. A text of commas alone gives an empty list,
// which the caller takes as a request for every variable.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const auto comma = s.find(',', start);
    const auto end = comma == std::string::npos ? s.size() : comma;
    if (end > start)
      out.push_back(s.substr(start, end - start));
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return out;
}

std::string json_of(const irsdk::VarValue& v) {
  return std::visit(
      [](auto x) -> std::string {
        if constexpr (std::is_same_v<decltype(x), bool>)
          return x ? "true" : "false";
        else if constexpr (std::is_same_v<decltype(x), std::int8_t>)
          return std::to_string(static_cast<int>(x));
        else
          return json_number(x);
      },
      v);
}

// Writes the reason to standard error, which keeps standard output to frame lines, and returns the
// exit code for the caller to pass on.
int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int run_irsdk_read(const std::vector<std::string>& args) {
  std::uint64_t frames = 1;
  std::vector<std::string> names;
  std::string suffix;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Every option takes a value, so a last argument standing alone is a usage error.
    if (i + 1 >= args.size())
      return usage_error(kUsage);
    const std::string& v = args[i + 1];
    if (args[i] == "--frames") {
      const auto r = std::from_chars(v.data(), v.data() + v.size(), frames);
      // The whole text must be a number above zero: "3" passes, while "3x", "-1" and "0" are
      // refused.
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || frames == 0)
        return usage_error(kUsage);
    } else if (args[i] == "--vars") {
      names = split(v);
    } else if (args[i] == "--object-suffix") {
      suffix = v;
    } else {
      return usage_error(kUsage);
    }
    ++i;
  }

  auto sdk = irsdk::make_system_sdk(irsdk::SdkObjectNames::with_suffix(suffix));
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  const auto ms_left = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Held at zero because the result is unsigned: once the deadline has passed, -1 would turn
    // into a wait of 4294967295 ms.
    return static_cast<std::uint32_t>(std::max<std::int64_t>(left.count(), 0));
  };
  std::optional<irsdk::IrsdkConnection> connection;
  std::string last_error = "no simulator";
  while (!connection) {
    auto c = irsdk::open_irsdk({}, *sdk);
    if (c) {
      connection.emplace(std::move(*c));
      break;
    }
    last_error = c.error().to_string();
    // Checked after the attempt, so at least one is made, and the message gives the reason the
    // latest one failed.
    if (Clock::now() >= deadline)
      return fail(last_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // The variables to print, resolved once.
  std::vector<std::size_t> indexes;
  const auto& vars = connection->vars();
  if (names.empty()) {
    for (std::size_t i = 0; i < vars.size(); ++i)
      indexes.push_back(i);
  } else {
    for (const auto& n : names) {
      const auto index = vars.find(n);
      // An unknown name ends the run before any frame is printed.
      if (!index)
        return fail(irsdk::IrsdkError::var_not_found(n).to_string());
      indexes.push_back(*index);
    }
  }

  std::uint64_t printed = 0;
  // Kept to tell, after each wait, whether the indexes above still fit the layout.
  const std::uint64_t generation = connection->layout_generation();
  while (printed < frames) {
    // The first frame gets only what connecting has left: after 3.2 s spent there, about 1.8 s
    // remain.
    const auto got = irsdk::wait_for_frame(*connection, printed == 0 ? ms_left() : 5000);
    if (got.kind == irsdk::FrameWaitKind::Disconnected)
      return fail("the simulator disconnected");
    if (got.kind == irsdk::FrameWaitKind::Timeout) {
      // A first wait that times out short of the deadline is tried again; a timeout on a later
      // frame ends the run.
      if (printed == 0 && Clock::now() < deadline)
        continue;
      return fail("no frame within 5 s");
    }
    if (connection->layout_generation() != generation)
      return fail("the variable layout changed");
    const irsdk::FrameView view = connection->frame_view();
    std::string o = "{\"tick\":" + std::to_string(got.frame->tick) + ",\"values\":{";
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      const auto& h = vars[indexes[k]];
      if (k > 0)
        o += ',';
      o += json_string(h.name()) + ":";
      const std::int32_t count = h.count;
      if (count != 1)
        o += '[';
      // Never more entries than the frame holds, whatever count the header claims.
      const std::int64_t listed = irsdk::listed_entries(view, indexes[k]);
      for (std::int64_t e = 0; e < listed; ++e) {
        const auto v = irsdk::get_value_at(view, indexes[k], static_cast<std::uint32_t>(e));
        if (e > 0)
          o += ',';
        // An entry that cannot be read is printed as null and keeps its place in the array.
        o += v ? json_of(*v) : "null";
      }
      if (count != 1)
        o += ']';
    }
    o += "}}";
    std::printf("%s\n", o.c_str());
    // Flushed per line, so a program reading through a pipe gets each frame as it is printed and
    // not when a buffer fills.
    std::fflush(stdout);
    ++printed;
  }
  return 0;
}

const Registrar reg("irsdk-read", kUsage, run_irsdk_read);

} // namespace
} // namespace gridlune::dev

// gridlune-pc: the program. Until the desktop shell exists it always runs as with --headless:
// the core and the interface bridge without a window, printing the address that opens the
// interface in a browser.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/app/app_context.hpp"
#include "gridlune/app/bridge.hpp"
#include "gridlune/app/command_layer.hpp"
#include "gridlune/app/event_loop.hpp"
#include "gridlune/app/headless_shell.hpp"
#include "gridlune/core/paths/app_paths.hpp"
#include "gridlune/logging/setup.hpp"
#include "gridlune/platform/termination.hpp"
#include "src/httplib_upstream.hpp"
#ifdef GRIDLUNE_TEST_BUILD
#include "gridlune/app/test_hooks.hpp"
#endif

namespace {

using namespace gridlune::app;

#ifdef GRIDLUNE_TEST_BUILD
constexpr BuildKind kBuild = BuildKind::Test;
#else
constexpr BuildKind kBuild = BuildKind::Release;
#endif

struct Options {
  bool headless = false;
  bool autostart = false;
  std::uint16_t port = kDefaultBridgePort;
};

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--headless] [--port PORT] [--autostart]\n", program);
  return 2;
}

// The interface's log target: each line as an event to the windows that listen.
class BridgeLogSink final : public gridlune::platform::EventSink {
public:
  explicit BridgeLogSink(Bridge& bridge) : bridge_(bridge) {}
  void emit(std::string_view name, std::string_view payload) override {
    bridge_.events().emit(name, payload);
  }

private:
  Bridge& bridge_;
};

bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5)
    return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535)
    return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--autostart") {
      options.autostart = true;
    } else if (arg == "--port" && i + 1 < argc) {
      if (!parse_port(argv[++i], options.port))
        return usage(argv[0]);
    } else if (arg.starts_with("--port=")) {
      if (!parse_port(arg.substr(7), options.port))
        return usage(argv[0]);
    } else {
      return usage(argv[0]);
    }
  }

  // Logging first: standard output, and the logs folder when the application root resolves.
  const auto paths = gridlune::core::paths::AppPaths::from_system();
  gridlune::logging::init({.standard_output = true, .logs_dir = paths.logs_dir()});

  EventLoop loop;
  HeadlessShell shell([&loop] { loop.quit(); });
  gridlune::platform::on_termination_request([&shell] { shell.exit(0); });

  auto context = run_app_context_builder(embedded_interface_assets(), kBuild);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }
  if (!embedded_interface_is_built())
    std::fprintf(stderr, "note: this build embeds no interface (frontend/dist was not built)\n");

  auto upstream = make_httplib_upstream();
  NoCommands commands;
  LoopInvoker on_loop(loop, commands);
  BridgeOptions bridge_options;
  bridge_options.port = options.port;
  Bridge bridge(*context, on_loop, *upstream, bridge_options);
  install_facilities(bridge, shell);
#ifdef GRIDLUNE_TEST_BUILD
  install_test_hooks(bridge);
#endif
  if (auto started = bridge.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  gridlune::logging::set_interface_sink(std::make_shared<BridgeLogSink>(bridge));
  // The commands' state, built once; its services start here (the picker's scheduler among
  // them). The event loop has not run yet, so no call can reach the layer before it exists.
  CommandLayer layer(bridge, shell,
                     {paths.root(), args,
                      argc > 0 ? std::filesystem::absolute(argv[0]) : std::filesystem::path()});
  on_loop.set_inner(layer);
  const std::string token = bridge.windows().issue(kMainWindowLabel);
  std::printf("%s\n", bridge.launch_url(token).c_str());
  std::fflush(stdout);

  loop.run();
  gridlune::logging::set_interface_sink(nullptr);
  bridge.stop();
  return shell.wait_for_exit();
}
// gridlune-pc: the program. On a desktop it shows the interface in its native
// window and lives in the tray; with --headless, or without a display, it runs
// the core and the interface bridge without a window and prints the address
// that opens the interface in a browser.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gridlune/app/app_context.hpp"
#include "gridlune/app/bridge.hpp"
#include "gridlune/app/command_layer.hpp"
#include "gridlune/app/event_loop.hpp"
#include "gridlune/app/headless_shell.hpp"
#include "gridlune/app/restart.hpp"
#include "gridlune/app/single_instance.hpp"
#include "gridlune/app/window_events.hpp"
#include "gridlune/core/analytics/uptime.hpp"
#include "gridlune/core/paths/app_paths.hpp"
#include "gridlune/logging/setup.hpp"
#include "gridlune/platform/termination.hpp"
#include "gridlune/support/propagate.hpp"
#include "src/platform_upstream.hpp"
#ifdef GRIDLUNE_HAVE_DESKTOP
#include "gridlune/app/desktop_shell.hpp"
#endif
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

#ifndef GRIDLUNE_HAVE_DESKTOP
// Builds without a desktop shell run as with --headless.
class DesktopShell {
public:
  static std::unique_ptr<DesktopShell> open() { return nullptr; }
  void show_window(std::string_view) {}
  std::string launch_address() const { return {}; }
};
#endif

struct Options {
  bool headless = false;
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

// What the setup step builds, kept until the process ends.
struct Running {
  std::unique_ptr<CommandLayer> layer;
  std::unique_ptr<WindowEvents> window_events;
};

// The one-time setup once the event loop runs, on the main thread: the
// application state, the panic hook, the tray, the login item and the start-up
// visibility, in this order. A tray that cannot be built ends the setup: the
// login item and the window's visibility are then left alone.
std::expected<void, std::string> setup_app(Running& running, Bridge& bridge, ShellHost& host,
                                           LoopInvoker& on_loop, DesktopShell* desktop,
                                           CommandLayerSetup setup) {
  running.layer = std::make_unique<CommandLayer>(bridge, host, std::move(setup));
  on_loop.set_inner(*running.layer);
  running.layer->install_panic_hook();
#ifdef GRIDLUNE_HAVE_DESKTOP
  if (desktop) {
    running.window_events = std::make_unique<WindowEvents>(*desktop, running.layer->close_state());
    desktop->set_window_events(running.window_events.get());
    GL_RETURN_IF_ERROR(desktop->build_tray(bridge.context().default_window_icon));
  }
#else
  (void)desktop;
#endif
  running.layer->sync_autostart();
  // Staying in the tray: a window nothing could bring back is started minimized
  // instead.
  if (!running.layer->apply_startup_visibility() && running.window_events)
    running.window_events->hide_main_window();
  return {};
}

int run(const Options& options, std::vector<std::string> args, std::filesystem::path executable) {
  gridlune::core::analytics::record_process_start();

  // Before any other thread exists, so that the request reaches this callback
  // only.
  std::atomic<ShellHost*> exit_target{nullptr};
  gridlune::platform::on_termination_request([&exit_target] {
    if (ShellHost* host = exit_target.load())
      host->exit(0);
    else
      std::_Exit(0); // nothing has started yet
  });

  // One program per application folder: a later start hands over to the running
  // one and ends before it touches the folder's files (its log included).
  const auto paths = gridlune::core::paths::AppPaths::from_system();
  std::optional<InstanceLock> instance;
  if (const auto root = paths.root()) {
    auto claim = claim_application_folder(*root, options.headless ? InstanceAsk::Address
                                                                  : InstanceAsk::Show);
    if (!claim) {
      std::fprintf(stderr, "%s\n", claim.error().c_str());
      return 1;
    }
    if (const auto* answer = std::get_if<InstanceAnswer>(&*claim)) {
      if (!answer->shown) {
        std::printf("%s\n", answer->address.c_str());
        std::fflush(stdout);
      }
      return 0;
    }
    instance.emplace(std::move(std::get<InstanceLock>(*claim)));
  }

  // Logging next: standard output, and the logs folder when the application
  // root resolves.
  gridlune::logging::init({.standard_output = true, .logs_dir = paths.logs_dir()});

  auto context = run_app_context_builder(embedded_interface_assets(), kBuild);
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }
#ifdef GRIDLUNE_TEST_BUILD
  // The browser tests sign their update packages with a key of their own.
  if (const char* key = std::getenv("GRIDLUNE_TEST_UPDATER_PUBKEY"); key && *key)
    context->updater.pubkey = key;
#endif
  if (!embedded_interface_is_built())
    std::fprintf(stderr, "note: this build embeds no interface, only a stand-in page (built with "
                         "GRIDLUNE_INTERFACE=OFF)\n");

  std::unique_ptr<DesktopShell> desktop;
  if (!options.headless) {
    desktop = DesktopShell::open();
    if (!desktop)
      std::fprintf(stderr, "no display: running without a window\n");
  }
  EventLoop headless_loop;
  HeadlessShell headless([&headless_loop] { headless_loop.quit(); });
#ifdef GRIDLUNE_HAVE_DESKTOP
  ShellHost& host = desktop ? static_cast<ShellHost&>(*desktop) : headless;
  MainThread& main_thread = desktop ? static_cast<MainThread&>(*desktop) : headless_loop;
#else
  ShellHost& host = headless;
  MainThread& main_thread = headless_loop;
#endif
  exit_target = &host;

  std::unique_ptr<UpstreamClient> upstream = make_platform_upstream();
#ifdef GRIDLUNE_TEST_BUILD
  // The tests point the services that have no setting of their own at their fakes.
  if (const char* map = std::getenv("GRIDLUNE_TEST_SERVICE_MAP")) {
    auto mapped = with_service_map(std::move(upstream), map);
    if (!mapped) {
      std::fprintf(stderr, "GRIDLUNE_TEST_SERVICE_MAP: %s\n", mapped.error().c_str());
      return 2;
    }
    upstream = std::move(*mapped);
  }
#endif
  NoCommands no_commands;
  LoopInvoker on_loop(main_thread, no_commands);
  BridgeOptions bridge_options;
  bridge_options.port = options.port;
  Bridge bridge(*context, on_loop, *upstream, bridge_options);
  install_facilities(bridge, host);
  // What a later start of the program asks for: the main window brought
  // forward, or the address that opens the interface (the main window's).
  const std::string main_token = desktop ? std::string() : bridge.windows().issue(kMainWindowLabel);
  std::string instance_token;
  if (instance) {
    instance_token = bridge.windows().issue(kInstanceWindowLabel);
    add_instance_route(
        bridge,
        [&desktop] {
          if (!desktop)
            return false;
          desktop->show_window(kMainWindowLabel);
          return true;
        },
        [&desktop, &bridge, &main_token] {
          return desktop ? desktop->launch_address() : bridge.launch_url(main_token);
        });
  }
#ifdef GRIDLUNE_TEST_BUILD
  install_test_hooks(bridge);
#ifdef GRIDLUNE_HAVE_DESKTOP
  if (desktop)
    desktop->add_test_routes(bridge);
#endif
#endif
  // The setup step is the event loop's first task: every call the bridge hands
  // to the loop is queued behind it, so no call is answered before the commands
  // exist.
  Running running;
  bool setup_failed = false;
  CommandLayerSetup setup{paths.root(), args, executable};
#ifdef GRIDLUNE_TEST_BUILD
  // Developer mode: the browser tests reach the developer-only paths of the
  // interface.
  if (const char* dev = std::getenv("GRIDLUNE_TEST_DEV_MODE"))
    setup.dev_mode = std::string_view(dev) == "1";
#endif
  main_thread.post([&] {
    if (auto ok = setup_app(running, bridge, host, on_loop, desktop.get(), setup); !ok) {
      std::fprintf(stderr, "setting up the application failed: %s\n", ok.error().c_str());
      setup_failed = true;
      host.exit(101);
    }
  });
  if (auto started = bridge.start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  gridlune::logging::set_interface_sink(std::make_shared<BridgeLogSink>(bridge));

#ifdef GRIDLUNE_HAVE_DESKTOP
  if (desktop) {
    // The windows of the context, created hidden; the setup step decides
    // whether to show main.
    desktop->attach(bridge, kBuild == BuildKind::Test);
    for (const WindowConfig& window : context->windows) {
      if (!window.create)
        continue;
      if (auto made = desktop->create_window(window, context->default_window_icon); !made) {
        std::fprintf(stderr, "building the application failed: %s\n", made.error().c_str());
        bridge.stop();
        return 101;
      }
    }
#ifdef GRIDLUNE_TEST_BUILD
    // Test builds name a window of their own for the test driver's requests.
    std::printf("%s\n", bridge.launch_url(bridge.windows().issue("test-driver")).c_str());
    std::fflush(stdout);
#endif
  }
#endif
  if (!desktop) {
    std::printf("%s\n", bridge.launch_url(main_token).c_str());
    std::fflush(stdout);
  }
  if (instance) {
    if (auto published = instance->publish(bridge.port(), instance_token); !published)
      std::fprintf(stderr, "later starts cannot reach this program: %s\n",
                   published.error().c_str());
  }

  int code = 0;
#ifdef GRIDLUNE_HAVE_DESKTOP
  if (desktop) {
    code = desktop->run();
  } else
#endif
  {
    headless_loop.run();
    code = headless.wait_for_exit();
  }

  // The exit event: the run is marked clean and the analytics uploader told to
  // stop.
  if (running.layer && !setup_failed)
    running.layer->shutdown();
  gridlune::logging::set_interface_sink(nullptr);
  bridge.stop();
  exit_target = nullptr;
  bool restart = headless.restart_requested();
#ifdef GRIDLUNE_HAVE_DESKTOP
  restart = restart || (desktop && desktop->restart_requested());
#endif
  if (restart && !setup_failed) {
    instance.reset(); // the new run holds the folder
    auto restarted = restart_program(executable.string(), args);
    std::fprintf(stderr, "restart failed: %s\n", restarted.error().c_str());
    return 1;
  }
  return code;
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
      // Read by the start-up visibility from the arguments themselves.
    } else if (arg == "--port" && i + 1 < argc) {
      if (!parse_port(argv[++i], options.port))
        return usage(argv[0]);
    } else if (arg.starts_with("--port=")) {
      if (!parse_port(arg.substr(7), options.port))
        return usage(argv[0]);
    } else if (arg == "--port") {
      return usage(argv[0]);
    } else {
      // Whatever else a shortcut or a login item passes does not stop the program starting.
      std::fprintf(stderr, "note: ignoring the unknown argument %s\n", argv[i]);
    }
  }
  return run(options, std::move(args),
             argc > 0 ? std::filesystem::absolute(argv[0]) : std::filesystem::path());
}

#include "gridlune/app/command_layer.hpp"

#include "gridlune/app/permissions.hpp"
#include "gridlune/app/single_instance.hpp"
#include "gridlune/commands/dispatcher.hpp"
#include "gridlune/commands/startup.hpp"
#include "gridlune/commands/update.hpp"
#include "gridlune/commands/wiring.hpp"
#include "gridlune/core/config/config_store.hpp"
#include "gridlune/core/iracing/link.hpp"

namespace gridlune::app {
namespace {

// The commands' view of the shell: events go to the windows through the bridge; without a
// desktop, showing and hiding windows has nothing to act on, and exit ends the program.
class BridgeShell final : public commands::Shell {
public:
  BridgeShell(Bridge& bridge, ShellHost& host) : bridge_(bridge), host_(host) {}
  void emit(std::string_view name, std::string_view payload) override {
    bridge_.events().emit(name, payload);
  }
  void show_window(std::string_view label) override { host_.show_window(label); }
  void hide_window(std::string_view label) override { host_.hide_window(label); }
  void exit(int code) override { host_.exit(code); }

private:
  Bridge& bridge_;
  ShellHost& host_;
};

class StateCloseView final : public CloseState {
public:
  explicit StateCloseView(commands::AppState& state) : state_(state) {}
  bool quitting() override { return state_.quitting.load(); }
  void set_quitting() override { state_.quitting = true; }
  std::optional<records::CloseBehavior> close_behavior() override {
    return state_.app_config->get_config().close_behavior;
  }

private:
  commands::AppState& state_;
};

// The commands' view of the simulator link: the monitor thread's connected flag.
class SimulatorLink final : public commands::LinkPort {
public:
  explicit SimulatorLink(std::shared_ptr<core::iracing::IracingLinkState> state)
      : state_(std::move(state)) {}
  bool connected() const override { return state_->connected.load(); }

private:
  std::shared_ptr<core::iracing::IracingLinkState> state_;
};

// Starts the link's monitor thread (never joined); each change reaches the windows as
// "iracing://status" while the shell lives.
std::shared_ptr<commands::LinkPort> start_simulator_link(std::weak_ptr<commands::Shell> shell) {
  auto state = core::iracing::start_iracing_link([shell = std::move(shell)](bool connected) {
    if (auto s = shell.lock())
      s->emit(core::iracing::kStatusEvent, core::iracing::iracing_status_json(connected, true));
  });
  return std::make_shared<SimulatorLink>(std::move(state));
}

// The interface's updater facility: download and install the update that the window's
// check_update holds under `rid`, its progress as events named `channel`.
constexpr std::string_view kDownloadAndInstall = "plugin:updater|download_and_install";

} // namespace

std::vector<std::string> installer_arguments(std::string_view windows_install_mode) {
  // The program's installer: /P runs it unattended showing only its progress, /S silently;
  // /R starts the program again once it is done.
  if (windows_install_mode == "passive")
    return {"/P", "/R"};
  if (windows_install_mode == "quiet")
    return {"/S", "/R"};
  return {"/R"};
}

struct CommandLayer::Impl {
  commands::Runtime runtime;
  commands::Dispatcher dispatcher{runtime};
  std::shared_ptr<commands::AppState> state;
  std::unique_ptr<StateCloseView> close_view;
  bool shut_down = false;
};

CommandLayer::CommandLayer(Bridge& bridge, ShellHost& host, CommandLayerSetup setup)
    : impl_(std::make_unique<Impl>()) {
  commands::CommandContext context;
  context.paths = core::paths::AppPaths(std::move(setup.app_root));
  context.shell = std::make_shared<BridgeShell>(bridge, host);
  context.autostart =
      platform::system_autostart(commands::program_login_item(std::move(setup.executable)));
  context.args = std::move(setup.args);
  context.dev_mode = setup.dev_mode;
  const AppContext& app = bridge.context();
  commands::ServiceOptions options;
  options.start_uploader = setup.start_uploader;
  options.updater_pubkey = app.updater.pubkey;
  options.version = app.identity.version;
  options.installer_args = installer_arguments(app.updater.windows_install_mode);
  // The browser tests' fake hub takes the part uploads of a test build, through its fsServer.
  if (app.build == BuildKind::Test)
    options.hub_base_url = core::config::effective_config(context.paths).fs_server;
  std::shared_ptr<commands::LinkPort> link;
  if (setup.start_simulator_link)
    link = start_simulator_link(context.shell);
  auto services = commands::default_services(context, link, options);
  impl_->state = commands::AppState::create(std::move(context), std::move(services));
  impl_->dispatcher.register_state(impl_->state);
  if (link)
    impl_->dispatcher.register_link(std::move(link));
  impl_->close_view = std::make_unique<StateCloseView>(*impl_->state);
}

CommandLayer::~CommandLayer() = default;

bool CommandLayer::invoke(InvokeCall call, InvokeReply reply) {
  // The channel of later starts of the program is no window of the interface: no command.
  if (call.window == kInstanceWindowLabel) {
    reply(std::unexpected(not_allowed_text(call.command)));
    return true;
  }
  if (call.command == kDownloadAndInstall) {
    auto args = commands::Args::from_json(std::move(call.args));
    auto rid = args.required<std::uint32_t>(call.command, "rid");
    auto channel = args.required<std::string>(call.command, "channel");
    if (!rid || !channel) {
      reply(std::unexpected(!rid ? std::move(rid.error()) : std::move(channel.error())));
      return true;
    }
    commands::download_and_install(impl_->runtime, impl_->state, std::move(call.window), *rid,
                                   std::move(*channel),
                                   [reply = std::move(reply)](commands::Outcome outcome) mutable {
                                     reply(std::move(outcome));
                                   });
    return true;
  }
  auto args = commands::Args::from_json(std::move(call.args));
  for (auto& b : call.buffers)
    args.set_bytes(std::move(b.key), std::move(b.bytes));
  args.set_packed_answer(call.packed);
  return impl_->dispatcher.dispatch(
      call.window, call.command, std::move(args),
      [reply = std::move(reply)](commands::Outcome outcome) mutable { reply(std::move(outcome)); });
}

void CommandLayer::install_panic_hook() {
  if (impl_->state->analytics_handle)
    impl_->state->analytics_handle->install_panic_hook();
}

void CommandLayer::sync_autostart() {
  commands::sync_autostart(*impl_->state);
}

bool CommandLayer::apply_startup_visibility() {
  return commands::apply_startup_visibility(*impl_->state);
}

void CommandLayer::shutdown() {
  if (impl_->shut_down)
    return;
  impl_->shut_down = true;
  commands::shutdown_services(*impl_->state);
}

CloseState& CommandLayer::close_state() {
  return *impl_->close_view;
}

} // namespace gridlune::app

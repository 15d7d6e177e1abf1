#include "gridlune/app/command_layer.hpp"

#include "gridlune/commands/dispatcher.hpp"
#include "gridlune/commands/startup.hpp"
#include "gridlune/commands/wiring.hpp"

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

} // namespace

struct CommandLayer::Impl {
  commands::Runtime runtime;
  commands::Dispatcher dispatcher{runtime};
  std::shared_ptr<commands::AppState> state;
  std::unique_ptr<StateCloseView> close_view;
  bool shut_down = false;
};

CommandLayer::CommandLayer(Bridge& bridge, ShellHost& host, CommandLayerSetup setup)
    : impl_(std::make_unique<Impl>()) {
  commands::AppContext context;
  context.paths = core::paths::AppPaths(std::move(setup.app_root));
  context.shell = std::make_shared<BridgeShell>(bridge, host);
  context.autostart =
      platform::system_autostart(commands::program_login_item(std::move(setup.executable)));
  context.args = std::move(setup.args);
  auto services = commands::default_services(context, nullptr);
  impl_->state = commands::AppState::create(std::move(context), std::move(services));
  impl_->dispatcher.register_state(impl_->state);
  impl_->close_view = std::make_unique<StateCloseView>(*impl_->state);
}

CommandLayer::~CommandLayer() = default;

bool CommandLayer::invoke(InvokeCall call, InvokeReply reply) {
  return impl_->dispatcher.dispatch(
      call.window, call.command, commands::Args::from_json(std::move(call.args)),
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

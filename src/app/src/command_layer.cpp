#include "gridlune/app/command_layer.hpp"

#include "gridlune/commands/dispatcher.hpp"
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
  void show_window(std::string_view label) override {
    (void)host_.window_command(label, "show", records::Value(records::Object{}));
  }
  void hide_window(std::string_view label) override {
    (void)host_.window_command(label, "hide", records::Value(records::Object{}));
  }
  void exit(int code) override { host_.exit(code); }

private:
  Bridge& bridge_;
  ShellHost& host_;
};

} // namespace

struct CommandLayer::Impl {
  commands::Runtime runtime;
  commands::Dispatcher dispatcher{runtime};
  std::shared_ptr<commands::AppState> state;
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
}

CommandLayer::~CommandLayer() = default;

bool CommandLayer::invoke(InvokeCall call, InvokeReply reply) {
  return impl_->dispatcher.dispatch(
      call.window, call.command, commands::Args::from_json(std::move(call.args)),
      [reply = std::move(reply)](commands::Outcome outcome) mutable { reply(std::move(outcome)); });
}

} // namespace gridlune::app

#pragma once
// The program's command layer behind the bridge: the commands' runtime, AppState and the
// dispatcher, and the shell's side of them (events to the windows, window operations, exit).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/app/bridge.hpp"
#include "gridlune/app/facilities.hpp"
#include "gridlune/app/window_events.hpp"

namespace gridlune::app {

struct CommandLayerSetup {
  std::optional<std::filesystem::path> app_root; // nothing without a Documents folder
  std::vector<std::string> args;                 // the process arguments after its path
  std::filesystem::path executable;              // what the login item starts
  bool start_uploader = true;                    // off in tests: nothing leaves the machine
  bool start_simulator_link = true;              // the monitor thread of the simulator link
  bool dev_mode = false;                         // what is_dev_mode answers; test builds only
};

// The arguments the downloaded Windows installer starts with, by the updater's install mode
// ("passive": unattended, progress only; "quiet": nothing shown; else the installer's own
// dialogs); each asks the installer to start the program again when it is done.
std::vector<std::string> installer_arguments(std::string_view windows_install_mode);

class CommandLayer final : public CommandInvoker {
public:
  // Builds AppState in start-up order. `bridge` and `host` must outlive the layer.
  CommandLayer(Bridge& bridge, ShellHost& host, CommandLayerSetup setup);
  ~CommandLayer() override;

  // Hands the call to the dispatcher; call it from the event loop's thread only.
  bool invoke(InvokeCall call, InvokeReply reply) override;

  // Start-up, once the tray exists: failures of the process reach the crash report, the login
  // item is re-enabled when launchAtLogin is on, and the main window is shown unless the program
  // stays in the tray. Returns whether the window was shown.
  void install_panic_hook();
  void sync_autostart();
  bool apply_startup_visibility();
  // At the exit event: the crash marker is emptied and the analytics uploader told to stop.
  void shutdown();
  // The quitting flag and the close behaviour, for the window events.
  CloseState& close_state();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace gridlune::app

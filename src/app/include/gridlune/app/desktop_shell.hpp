#pragma once
// The desktop shell: the program's native windows showing the interface, the tray icon, the
// folder dialog, the opener and restarting. Its event loop is the program's main thread.
//
// Linux: GTK windows with WebKitGTK and an Ayatana tray. Windows: no embedded web view; the
// main window is the default browser's tab on the launch address (shown by opening it; a tab
// already showing the page is left as it is, and hiding or minimising does nothing), the tray
// is the notification area's icon, windows the page opens are tabs of the same browser.
//
// Windows load only our own pages and get their window token from a script run at document
// start in our origin's top frame; the token never appears in an address. Navigation off our
// origin, dropped files and windows the page opens itself are refused; links the user opens in
// a new window go to the system's handler when the opener admits them.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gridlune/app/app_context.hpp"
#include "gridlune/app/bridge.hpp"
#include "gridlune/app/event_loop.hpp"
#include "gridlune/app/facilities.hpp"
#include "gridlune/app/window_events.hpp"

namespace gridlune::app {

class DesktopShell final : public ShellHost, public MainThread, public WindowPort {
public:
  // Opens the display; nullptr when there is none (the program then runs without windows).
  static std::unique_ptr<DesktopShell> open();
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Before any window exists: the bridge whose pages the windows show. Developer tools only
  // when `devtools` (never in a release build).
  void attach(Bridge& bridge, bool devtools);
  // Creates the window of `config` as it says (hidden, frameless, sizes, the icon), loading our
  // entry page with a fresh token for its label.
  std::expected<void, std::string> create_window(const WindowConfig& config, const Icon& icon);
  // The tray icon with its menu. Fails only when the icon cannot be built at all; a desktop
  // without a tray host is a warning, and hiding the main window then minimizes it.
  std::expected<void, std::string> build_tray(const Icon& icon);
  // Where close requests, destroyed windows and the tray go (set once the state exists).
  void set_window_events(WindowEvents* events);

  // Runs the event loop until exit(); returns the exit code.
  int run();
  // Whether the program asked to be started again once it has ended.
  bool restart_requested() const;
  // The address that opens the interface as the main window (its token included); empty before
  // the main window exists. Safe from any thread.
  std::string launch_address() const;
  // Test builds: POST /__gl/test/window {"action": "close"|"state"|"screenshot"|"tray"|
  // "open-inspect"|"navigate"|"script", "label"?, "item"?}: a close request, the window's state,
  // a PNG of it, a tray menu item (`item`), the log window opened as the main window's page
  // opens it, a load of the address `item`, the script `item` run in the page.
  void add_test_routes(Bridge& bridge);

  // MainThread
  void post(std::function<void()> task) override;
  bool on_loop_thread() const override;

  // ShellHost
  void exit(int code) override;
  std::expected<void, std::string> restart() override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<std::optional<std::string>, std::string>
  pick_directory(std::string_view title, std::string_view default_path) override;
  std::optional<InvokeResult> window_command(std::string_view caller, std::string_view command,
                                             const records::Value& args) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  std::expected<bool, std::string>
  open_window(std::string_view label, std::string_view url, const records::Value& options,
              const std::function<std::string()>& issue_token) override;

  // WindowPort (main thread only)
  bool has_window(std::string_view label) override;
  void show(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void focus(std::string_view label) override;
  void hide(std::string_view label) override;
  void minimize(std::string_view label) override;
  void close(std::string_view label) override;
  void emit(std::string_view event, std::string_view payload) override;
  bool tray_available() override;

  struct Impl;

private:
  DesktopShell();
  std::unique_ptr<Impl> impl_;
};

} // namespace gridlune::app

#pragma once
// What happens when a window is closed, when the tray is used, and how the main window comes
// back: the program lives in the tray, so closing the main window ends it only when the user
// chose so. All of it runs on the main thread, over narrow ports that the desktop shell
// implements (and tests fake).

#include <optional>
#include <span>
#include <string_view>

#include "gridlune/core/records/config.hpp"

namespace gridlune::app {

// Payload {"tray": bool}: whether hiding the main window puts it in the tray (else it is
// minimized).
inline constexpr std::string_view kCloseRequestedEvent = "window://close-requested";
inline constexpr std::string_view kInspectClosedEvent = "inspect://closed";

// The desktop's windows and the process, as the close and tray logic act on them. Operations on
// a label that names no window do nothing; their failures are ignored.
class WindowPort {
public:
  virtual ~WindowPort() = default;
  virtual bool has_window(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  // Minimizes the window; a hidden one is shown minimized.
  virtual void minimize(std::string_view label) = 0;
  // Asks the window to close (its own close request then runs through on_close_requested).
  virtual void close(std::string_view label) = 0;
  // To every window of the interface.
  virtual void emit(std::string_view event, std::string_view payload) = 0;
  // Ends the event loop, then the process, with `code`.
  virtual void exit(int code) = 0;
  // Whether a tray icon can be seen: a hidden window must have a way back.
  virtual bool tray_available() = 0;
};

// What the close logic reads of the application state.
class CloseState {
public:
  virtual ~CloseState() = default;
  virtual bool quitting() = 0;
  virtual void set_quitting() = 0;
  // The configured close behaviour; nullopt when the configuration cannot be read (it then
  // counts as asking).
  virtual std::optional<records::CloseBehavior> close_behavior() = 0;
};

// The tray icon's menu, in order.
struct TrayItem {
  std::string_view id;
  std::string_view text;
};
inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayShowId = "tray-show";
inline constexpr std::string_view kTrayQuitId = "tray-quit";
std::span<const TrayItem> tray_menu_items();

// Pointer events on the tray icon itself.
enum class TrayButton : unsigned char { Left, Right, Middle };
enum class TrayPhase : unsigned char { Press, Release, DoubleClick, Enter, Move, Leave };

class WindowEvents {
public:
  WindowEvents(WindowPort& windows, CloseState& state) : windows_(windows), state_(state) {}

  // A close request of window `label`. True when the close is prevented (the window stays).
  bool on_close_requested(std::string_view label);
  // Window `label` has been destroyed.
  void on_destroyed(std::string_view label);
  // Shows the main window, unminimizes it and focuses it, in this order.
  void show_main_window();
  // Hides the main window; with no tray to bring it back, minimizes it instead.
  void hide_main_window();
  void on_tray_menu_event(std::string_view item_id);
  void on_tray_icon_event(TrayButton button, TrayPhase phase);

private:
  WindowPort& windows_;
  CloseState& state_;
};

} // namespace gridlune::app

/*
 * Turns window and tray events into actions on the main window, guided by the stored close
 * behavior and the quitting flag in the shared state. Where there is no tray, hiding becomes
 * minimizing. The tray's quit item sets the flag that the close handler reads.
 */
#include "gridlune/app/window_events.hpp"

#include <array>

#include "gridlune/app/app_context.hpp"

namespace gridlune::app {
namespace {

constexpr std::array<TrayItem, 2> kTrayItems{{
    {kTrayShowId, "Show Window"},
    {kTrayQuitId, "Quit"},
}};

} // namespace

std::span<const TrayItem> tray_menu_items() {
  return kTrayItems;
}

// True means the close was dealt with here and the window stays; false lets the close go on. With
// no stored choice, the interface is asked.
bool WindowEvents::on_close_requested(std::string_view label) {
  if (label != kMainWindowLabel || state_.quitting())
    return false;
  // The log window never outlives the main window's close, not even when it is only hidden.
  if (windows_.has_window(kInspectWindowLabel))
    windows_.close(kInspectWindowLabel);
  switch (state_.close_behavior().value_or(records::CloseBehavior::Ask)) {
  case records::CloseBehavior::Exit:
    return false;
  case records::CloseBehavior::Hide:
    hide_main_window();
    return true;
  case records::CloseBehavior::Ask:
    // The question offers what hiding will do: without a tray the window is minimized instead.
    windows_.emit(kCloseRequestedEvent,
                  windows_.tray_available() ? R"({"tray":true})" : R"({"tray":false})");
    return true;
  }
  return true;
}

void WindowEvents::on_destroyed(std::string_view label) {
  if (label == kInspectWindowLabel)
    windows_.emit(kInspectClosedEvent, "null");
}

void WindowEvents::show_main_window() {
  if (!windows_.has_window(kMainWindowLabel))
    return;
  windows_.show(kMainWindowLabel);
  windows_.unminimize(kMainWindowLabel);
  windows_.focus(kMainWindowLabel);
}

void WindowEvents::hide_main_window() {
  if (!windows_.has_window(kMainWindowLabel))
    return;
  if (windows_.tray_available())
    windows_.hide(kMainWindowLabel);
  else
    windows_.minimize(kMainWindowLabel);
}

void WindowEvents::on_tray_menu_event(std::string_view item_id) {
  if (item_id == kTrayShowId) {
    show_main_window();
  } else if (item_id == kTrayQuitId) {
    // Set before exit, so that a close request raised on the way out is let through instead of
    // hiding the window or asking.
    state_.set_quitting();
    windows_.exit(0);
  }
}

void WindowEvents::on_tray_icon_event(TrayButton button, TrayPhase phase) {
  // A click brings a press and a release; acting on just one of them shows the window once.
  if (button == TrayButton::Left && phase == TrayPhase::Release)
    show_main_window();
}

} // namespace gridlune::app

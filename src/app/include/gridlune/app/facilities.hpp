#pragma once
// The shell's facilities that the interface calls through the bridge (`plugin:<facility>|...`):
// events, the application's identity, windows, the web-view window of the log viewer, the
// directory dialog, the opener and the process. What needs a desktop (windows, dialogs, opening
// URLs, restarting) goes to a ShellHost; the headless host answers without one.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gridlune/app/bridge.hpp"

namespace gridlune::app {

class ShellHost {
public:
  virtual ~ShellHost() = default;
  // Ends the program with `code` (after the bridge has answered).
  virtual void exit(int code) = 0;
  virtual std::expected<void, std::string> restart() = 0;
  // Opens a URL the opener's patterns admitted with the system's handler.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  // The directory chooser: the chosen folder, or nullopt when the user cancelled.
  virtual std::expected<std::optional<std::string>, std::string>
  pick_directory(std::string_view title, std::string_view default_path) = 0;
  // A window command of the native shell; nullopt leaves the answer to the headless defaults.
  virtual std::optional<InvokeResult>
  window_command(std::string_view caller, std::string_view command, const records::Value& args) {
    (void)caller, (void)command, (void)args;
    return std::nullopt;
  }
  // The core's window operations: show (then unminimize and focus) and hide.
  virtual void show_window(std::string_view label) { (void)label; }
  virtual void hide_window(std::string_view label) { (void)label; }
  // Opens the native window `label` on `url` (a page of our origin, without token); the window
  // gets the token that `issue_token` makes, and an existing window of that label is only
  // brought forward. False when there is no desktop: the page then opens the address itself.
  virtual std::expected<bool, std::string>
  open_window(std::string_view label, std::string_view url, const records::Value& options,
              const std::function<std::string()>& issue_token) {
    (void)label, (void)url, (void)options, (void)issue_token;
    return false;
  }
};

// Installs the facilities on `bridge`. `host` must outlive the bridge.
void install_facilities(Bridge& bridge, ShellHost& host);

// Event names: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

} // namespace gridlune::app

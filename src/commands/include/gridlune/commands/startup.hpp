#pragma once
// Launch at login and start-up visibility: the two steps the start-up runs once, after the tray
// icon exists, in this order: sync_autostart, then apply_startup_visibility.
//
// The main window is created hidden. It stays hidden only when the program was started by the
// login item (--autostart), minimizeToTrayOnStartup is on, and no show-window marker was left by
// set_show_window_on_next_launch; the marker is consumed on every start.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "gridlune/commands/app_state.hpp"

namespace gridlune::commands {

inline constexpr std::string_view kWindowLogTarget = "gridlune_pc_lib::commands::window";
inline constexpr std::string_view kAutostartFlag = "--autostart";
inline constexpr std::string_view kShowWindowMarker = "show-window-on-next-launch";

// True when one of `args` (the arguments after the program's path) is exactly "--autostart".
bool has_autostart_flag(std::span<const std::string> args);

// Enabled: the marker as an empty file (created or truncated). Disabled: deleted; a missing file
// counts as deleted. The root folder is not created.
std::expected<void, std::string> write_show_window_marker(const std::filesystem::path& root,
                                                          bool enabled);
// Whether the marker was there; it is deleted (a failure to delete is ignored).
bool take_show_window_marker(const std::filesystem::path& root);

// Re-enables the login item when launchAtLogin is on (it is never disabled here); a failure is a
// warning.
void sync_autostart(AppState& state);

// Decides whether the main window is shown (and focused) or stays in the tray. Returns whether it
// was shown.
bool apply_startup_visibility(AppState& state);

} // namespace gridlune::commands

// The close choice, launch at login and start-up visibility.
#include <fstream>
#include <system_error>

#include "call.hpp"
#include "gridlune/commands/startup.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::commands {

namespace fs = std::filesystem;

// Looks for the exact argument that program_login_item puts into the login entry; this is how a
// launch at login is told from one by the user.
bool has_autostart_flag(std::span<const std::string> args) {
  for (const auto& a : args) {
    if (a == kAutostartFlag)
      return true;
  }
  return false;
}

// The marker is an empty file whose presence alone carries the message. Enabling twice just
// truncates it again.
std::expected<void, std::string> write_show_window_marker(const fs::path& root, bool enabled) {
  const fs::path marker = root / kShowWindowMarker;
  if (enabled) {
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    if (!out) {
      // Read straight away, before another system call can overwrite the error code.
      const int code = platform::last_os_error();
      return std::unexpected(platform::os_error_text(code));
    }
    return {};
  }
  std::error_code ec;
  fs::remove(marker, ec);
  // A marker that is already gone is the wanted state, so disabling twice succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(platform::os_error_text(ec));
  return {};
}

bool take_show_window_marker(const fs::path& root) {
  const fs::path marker = root / kShowWindowMarker;
  // symlink_status looks at the entry itself, so a link whose target is missing still counts as a
  // marker.
  std::error_code ec;
  (void)fs::symlink_status(marker, ec);
  if (ec)
    return false;
  fs::remove(marker, ec); // a marker that cannot be deleted still counts once
  return true;
}

// Works in one direction: it registers the login item when the setting is on, and leaves an
// existing item alone when it is off. A failure is logged and does not reach the caller.
void sync_autostart(AppState& state) {
  if (!state.app_config->get_config().launch_at_login)
    return;
  if (auto r = state.context.autostart->enable(); !r)
    logging::warn(kWindowLogTarget, "同步开机自启动登录项失败: {}", r.error());
}

bool apply_startup_visibility(AppState& state) {
  // The marker is taken before the other conditions are looked at, so it is used up by this start
  // even if the window would have been shown anyway.
  const bool marker =
      state.context.paths.root() ? take_show_window_marker(*state.context.paths.root()) : false;
  const bool autostart = has_autostart_flag(state.context.args);
  const bool minimize = state.app_config->get_config().minimize_to_tray_on_startup;
  // The tray needs all three conditions. Minimize on and launched at login hides the window; the
  // same start with a marker shows it, as does a start by hand.
  if (minimize && autostart && !marker) {
    logging::info(kWindowLogTarget, "启动可见性: 驻留系统托盘（开机自启动 + 已开启启动时最小化）");
    return false;
  }
  logging::info(kWindowLogTarget,
                "启动可见性: 显示主窗口（minimizeToTrayOnStartup={}, 开机自启动={}, 重启标记={}）",
                minimize, autostart, marker);
  state.context.shell->show_window(kMainWindow);
  return true;
}

Outcome cmd_handle_close_choice(Call& call) {
  GL_TRY_RETURN(state, take_state(call));
  GL_TRY_RETURN(choice, call.args.required<records::CloseChoice>(call.command, "choice"));
  GL_TRY_RETURN(remember, call.args.required<bool>(call.command, "remember"));
  AppState& st = **state;
  // The choice is stored before it is acted on, because exit(0) below may not leave time for it.
  if (*remember) {
    records::AppConfigPatch patch;
    patch.close_behavior = *choice == records::CloseChoice::Exit ? records::CloseBehavior::Exit
                                                                 : records::CloseBehavior::Hide;
    st.app_config->store_settings(patch);
  }
  if (*choice == records::CloseChoice::Hide) {
    st.context.shell->hide_window(kMainWindow);
  } else {
    // Set before the exit is asked for, so code that reads it during the exit already sees true.
    st.quitting = true;
    st.context.shell->exit(0);
  }
  return json_null();
}

Outcome cmd_set_launch_at_login(Call& call) {
  GL_TRY_RETURN(state, take_state(call));
  GL_TRY_RETURN(enabled, call.args.required<bool>(call.command, "enabled"));
  AppState& st = **state;
  // The system's login item is changed first and the setting stored only on success, so a refused
  // change does not leave the configuration claiming otherwise.
  auto changed = *enabled ? st.context.autostart->enable() : st.context.autostart->disable();
  if (!changed)
    return std::unexpected("开机自启动设置失败: " + changed.error());
  records::AppConfigPatch patch;
  patch.launch_at_login = *enabled;
  st.app_config->store_settings(patch);
  return json_null();
}

Outcome cmd_set_show_window_on_next_launch(Call& call) {
  GL_TRY_RETURN(enabled, call.args.required<bool>(call.command, "enabled"));
  // Works without application state too: the root then comes from the system paths.
  const std::optional<fs::path> root =
      call.state ? call.state->context.paths.root() : core::paths::AppPaths::from_system().root();
  if (!root)
    return std::unexpected(std::string("配置目录不可用"));
  GL_TRY_RETURN(r, write_show_window_marker(*root, *enabled));
  return json_null();
}

} // namespace gridlune::commands

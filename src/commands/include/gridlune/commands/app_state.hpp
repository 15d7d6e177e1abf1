#pragma once
// The one application state that every command reaches: the long-lived services, the current
// configuration, the cached login session, the cache of parsed IBT files and the quitting flag.
// Built once at start-up, shared by reference count, never replaced before the process ends.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gridlune/commands/guarded.hpp"
#include "gridlune/commands/services.hpp"
#include "gridlune/commands/shell.hpp"
#include "gridlune/core/config/config_state.hpp"
#include "gridlune/core/ibt/view_cache.hpp"
#include "gridlune/core/paths/app_paths.hpp"
#include "gridlune/core/records/config.hpp"
#include "gridlune/core/records/session.hpp"
#include "gridlune/platform/autostart.hpp"
#include "gridlune/platform/known_folders.hpp"

namespace gridlune::commands {

class UpdateService;

// The process's facilities, given by the start-up code.
struct CommandContext {
  // The application root (the folder gridlune in Documents) and what it holds; no root when
  // Documents cannot be resolved: the features that keep files there then stay off, and nothing
  // is written relative to the working directory.
  core::paths::AppPaths paths;
  const platform::KnownFolders* folders = &platform::system_known_folders();
  std::shared_ptr<Shell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<platform::Autostart> autostart = std::make_shared<platform::FakeAutostart>();
  // The process arguments after the program's own path.
  std::vector<std::string> args;
  // What is_dev_mode answers. Only test builds set it (from their environment switch); a
  // release never opens the developer-only paths of the interface.
  bool dev_mode = false;
};

// The services AppState holds. Each may be absent; its commands then answer its "未初始化" text.
// Without a configuration, the state runs with the defaults over the context's paths.
struct AppServices {
  std::shared_ptr<core::config::ConfigState> config;
  std::shared_ptr<SessionPort> sessions;
  std::shared_ptr<PickerPort> picker;
  std::shared_ptr<IrmPort> irm;
  std::shared_ptr<AnalyticsPort> analytics;
  std::shared_ptr<UpdateService> updates;
};

inline constexpr std::uint64_t kMaxIbtFileBytes = 314'572'800;

struct AppState {
  // Parsed IBT files of the analysis commands; locked by the bodies, never by the commands.
  std::shared_ptr<core::ibt::IbtViewCache> ibt_cache;
  // The login session as last loaded or saved.
  std::shared_ptr<Guarded<std::optional<records::SessionModel>>> session_cache;
  // The IBT picker; empty until the picker exists.
  std::shared_ptr<Guarded<std::shared_ptr<PickerPort>>> ibt_picker;
  // The IRM service; empty until it exists.
  std::shared_ptr<Guarded<std::shared_ptr<IrmPort>>> irm_service;
  // session.json and the one refresh gate of the process.
  std::shared_ptr<SessionPort> token_refresher;
  std::shared_ptr<AnalyticsPort> analytics_handle;
  // The current effective configuration and config.json.
  std::shared_ptr<core::config::ConfigState> app_config;
  // The largest recording the analysis commands take from the page as bytes (the picker's own
  // bound on the files it reads).
  std::uint64_t max_ibt_bytes = kMaxIbtFileBytes;
  // Set when the user quits; a close request of the main window is then let through.
  std::atomic<bool> quitting{false};

  std::shared_ptr<UpdateService> updates;
  CommandContext context;

  // Builds the state in start-up order: the stored session, the effective configuration, then the
  // services get their settings and credentials (picker: scan folder, credentials when a session
  // exists, automatic upload; analytics: channel and base URL; IRM: switch, rate limit and
  // credentials, always).
  static std::shared_ptr<AppState> create(CommandContext context, AppServices services);
};

// What set_config applies a change to: the picker, the IRM service and analytics of `state`.
class StateConfigHooks final : public core::config::ConfigChangeHooks {
public:
  explicit StateConfigHooks(AppState& state) : state_(state) {}
  void apply_picker_config(bool upload_telemetry, const std::string& telemetry_dir) override;
  void apply_irm_config(bool enabled, std::uint64_t rate_limit_bytes) override;
  void apply_analytics_config(bool nightly, const std::string& fs_server) override;

private:
  AppState& state_;
};

// The user id and access token of the cached session (both empty without one; an empty user id
// for a session without user), pushed to the picker and the IRM service.
void sync_credentials(AppState& state);

} // namespace gridlune::commands

#pragma once
// The configuration of the running process: the effective AppConfig behind one lock, changed by
// set_config (which also applies the change to the services) and by the commands that store a
// single setting.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "gridlune/core/paths/app_paths.hpp"
#include "gridlune/core/records/config.hpp"

namespace gridlune::core::config {

// What set_config applies a change to. Implemented over the running services; each call takes
// its own locks (never the configuration's: set_config calls these after releasing it).
class ConfigChangeHooks {
public:
  virtual ~ConfigChangeHooks() = default;
  // The IBT picker, when there is one: its automatic-upload flag and its scan folder (an empty
  // text keeps the picker's current folder).
  virtual void apply_picker_config(bool upload_telemetry, const std::string& telemetry_dir) = 0;
  // The IRM service: capture on or off, and the upload rate limit in bytes per second.
  virtual void apply_irm_config(bool enabled, std::uint64_t rate_limit_bytes) = 0;
  // Analytics: the nightly flag and the base address of the hub service (fsServer as set).
  virtual void apply_analytics_config(bool nightly, const std::string& fs_server) = 0;
};

// Applies nothing (no services running, as in tools and tests).
class NoConfigHooks final : public ConfigChangeHooks {
public:
  void apply_picker_config(bool, const std::string&) override {}
  void apply_irm_config(bool, std::uint64_t) override {}
  void apply_analytics_config(bool, const std::string&) override {}
};

class ConfigState {
public:
  // Starts from `initial`, normally effective_config(paths); the file is not written here.
  ConfigState(paths::AppPaths paths, records::AppConfig initial);

  // A copy of the current configuration (the reply of get_config).
  records::AppConfig get_config() const;

  // The telemetry folder the user set (config.json holds it, or set_config stored it since), or
  // nothing while telemetryDir is the built-in default. An empty text counts as not set.
  std::optional<std::string> chosen_telemetry_dir() const;

  // The body of set_config: refuses server URLs that may not carry tokens (nothing changes
  // then); otherwise lays `patch` over the current configuration, a blank bizServer or fsServer
  // becoming its built-in URL in memory, merges `patch` into config.json (a failed save is
  // logged and otherwise ignored), and then applies uploadTelemetry/telemetryDir, the IRM
  // settings and the update channel/fsServer to `hooks`, every time, changed or not.
  std::expected<void, std::string> set_config(const records::AppConfigPatch& patch,
                                              ConfigChangeHooks& hooks);

  // Stores settings changed by other commands (the close choice, launch at login): into memory
  // and into config.json, under the same lock as set_config; nothing else is applied.
  void store_settings(const records::AppConfigPatch& patch);

  const paths::AppPaths& paths() const noexcept { return paths_; }

private:
  const paths::AppPaths paths_;
  mutable std::mutex mutex_; // held across each merge-and-write of config.json
  records::AppConfig config_;
  // telemetryDir as stored in config.json: what tells the user's folder from the default.
  std::optional<std::string> chosen_telemetry_dir_;
};

} // namespace gridlune::core::config

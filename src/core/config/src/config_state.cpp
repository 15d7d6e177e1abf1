/*
 * Keeps the configuration in memory and config.json in step. Both ways of changing it lay the
 * patch over config_ and save it under one mutex, so concurrent changes cannot lose each other's
 * members. Readers get copies, so they hold nothing that a later change could alter.
 */
#include "gridlune/core/config/config_state.hpp"

#include "gridlune/core/config/config_store.hpp"

namespace gridlune::core::config {

// The file is read through paths_, not the parameter, which has been moved from by then; this
// relies on paths_ being declared before chosen_telemetry_dir_.
ConfigState::ConfigState(paths::AppPaths paths, records::AppConfig initial)
    : paths_(std::move(paths)), config_(std::move(initial)),
      chosen_telemetry_dir_(load_config_patch(paths_).telemetry_dir) {}

records::AppConfig ConfigState::get_config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

std::optional<std::string> ConfigState::chosen_telemetry_dir() const {
  std::lock_guard lock(mutex_);
  if (!chosen_telemetry_dir_ || chosen_telemetry_dir_->empty())
    return std::nullopt;
  return chosen_telemetry_dir_;
}

std::expected<void, std::string> ConfigState::set_config(const records::AppConfigPatch& patch,
                                                         ConfigChangeHooks& hooks) {
  if (auto ok = check_server_urls(patch); !ok)
    return ok;
  // This copy outlives the lock. The hooks therefore see one consistent configuration, and a hook
  // may call get_config without deadlocking on the non-recursive mutex.
  records::AppConfig applied;
  {
    std::lock_guard lock(mutex_);
    applied = apply_to(patch, config_);
    fill_blank_servers(applied);
    // Only the patch's own members are merged into the file; a failure is logged there.
    (void)save_config(paths_, patch);
    config_ = applied;
    if (patch.telemetry_dir)
      chosen_telemetry_dir_ = patch.telemetry_dir;
  }
  hooks.apply_picker_config(applied.upload_telemetry, applied.telemetry_dir);
  hooks.apply_irm_config(applied.irm_module_enabled, applied.irm_upload_rate_limit_bytes);
  hooks.apply_analytics_config(applied.update_channel == records::UpdateChannel::Nightly,
                               applied.fs_server);
  return {};
}

void ConfigState::store_settings(const records::AppConfigPatch& patch) {
  std::lock_guard lock(mutex_);
  config_ = apply_to(patch, config_);
  (void)save_config(paths_, patch);
  if (patch.telemetry_dir)
    chosen_telemetry_dir_ = patch.telemetry_dir;
}

} // namespace gridlune::core::config

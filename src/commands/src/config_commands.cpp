// get_config and set_config over the configuration store, and the patch helper that the window
// commands share.
#include "call.hpp"
#include "config_patch.hpp"

namespace gridlune::commands {

records::AppConfig apply_patch(const records::AppConfigPatch& patch, records::AppConfig base) {
  if (patch.upload_telemetry)
    base.upload_telemetry = *patch.upload_telemetry;
  if (patch.irm_module_enabled)
    base.irm_module_enabled = *patch.irm_module_enabled;
  if (patch.irm_upload_rate_limit_bytes)
    base.irm_upload_rate_limit_bytes = *patch.irm_upload_rate_limit_bytes;
  if (patch.biz_server)
    base.biz_server = *patch.biz_server;
  if (patch.fs_server)
    base.fs_server = *patch.fs_server;
  if (patch.telemetry_dir)
    base.telemetry_dir = *patch.telemetry_dir;
  if (patch.launch_at_login)
    base.launch_at_login = *patch.launch_at_login;
  if (patch.minimize_to_tray_on_startup)
    base.minimize_to_tray_on_startup = *patch.minimize_to_tray_on_startup;
  if (patch.close_behavior)
    base.close_behavior = *patch.close_behavior;
  if (patch.update_channel)
    base.update_channel = *patch.update_channel;
  return base;
}

std::expected<void, std::string> change_config(AppState& state,
                                               const records::AppConfigPatch& patch) {
  if (!state.config_store)
    return std::unexpected(std::string(kConfigMissing));
  auto config = state.app_config.lock();
  if (!config)
    return std::unexpected(config.error());
  records::AppConfig next = apply_patch(patch, **config);
  // Saved under the lock: the file's read-merge-write never interleaves with another writer.
  state.config_store->save_config(patch);
  **config = std::move(next);
  return {};
}

Outcome cmd_get_config(Call& call) {
  auto state = take_state(call);
  if (!state)
    return std::unexpected(state.error());
  if (!(*state)->config_store)
    return std::unexpected(std::string(kConfigMissing));
  auto config = (*state)->app_config.lock();
  if (!config)
    return std::unexpected(config.error());
  return (*config)->to_json();
}

Outcome cmd_set_config(Call& call) {
  auto state = take_state(call);
  if (!state)
    return std::unexpected(state.error());
  auto patch = call.args.required<records::AppConfigPatch>(call.command, "config");
  if (!patch)
    return std::unexpected(patch.error());
  AppState& st = **state;
  if (!st.config_store)
    return std::unexpected(std::string(kConfigMissing));

  records::AppConfig applied;
  {
    auto config = st.app_config.lock();
    if (!config)
      return std::unexpected(config.error());
    applied = apply_patch(*patch, **config);
    st.config_store->save_config(*patch);
    **config = applied;
  }
  // The services follow on every call, changed or not; each lock is taken alone.
  if (auto slot = st.ibt_picker->lock()) {
    if (const auto& picker = **slot) {
      picker->set_auto_upload(applied.upload_telemetry);
      picker->set_scan_dir(applied.telemetry_dir);
    }
  }
  if (auto slot = st.irm_service->lock()) {
    if (const auto& irm = **slot)
      irm->apply_config(applied.irm_module_enabled, applied.irm_upload_rate_limit_bytes);
  }
  if (st.analytics_handle) {
    st.analytics_handle->set_nightly(applied.update_channel == records::UpdateChannel::Nightly);
    st.analytics_handle->set_api_base(applied.fs_server);
  }
  return json_null();
}

} // namespace gridlune::commands

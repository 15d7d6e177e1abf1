/*
 * Assembles the program's shared state and keeps its services in step with the configuration and
 * the login session. create sets the services up from both and then moves them into the state;
 * afterwards the config hooks and sync_credentials reach the picker and IRM through the locks of
 * their guarded slots, while analytics is called without such a lock. A null picker, IRM or
 * analytics service is skipped, so a state can be built with only some of them.
 */
#include "gridlune/commands/app_state.hpp"

#include "gridlune/core/auth/session_commands.hpp"
#include "gridlune/core/config/config_store.hpp"
#include "gridlune/platform/replace_file.hpp"

namespace gridlune::commands {

using core::auth::Credentials;
using core::auth::credentials_of;

std::shared_ptr<AppState> AppState::create(CommandContext context, AppServices services) {
  auto state = std::make_shared<AppState>();
  // Temporary files of writes that a kill or crash cut short: nothing else would remove them.
  if (const auto& root = context.paths.root())
    (void)platform::remove_stale_temporaries_below(*root);

  // 1. The stored login session.
  std::optional<records::SessionModel> session;
  if (services.sessions)
    session = services.sessions->load_session();
  // 2. The configuration to run with.
  if (!services.config) {
    // A configuration passed in wins over the stored one. Either way app_config ends up set, which
    // the config commands rely on: they dereference it without a check.
    services.config = std::make_shared<core::config::ConfigState>(
        context.paths, core::config::effective_config(context.paths));
  }
  const records::AppConfig config = services.config->get_config();
  // Has to come before session is moved into session_cache further down.
  const Credentials creds = credentials_of(session);

  // The picker: scan folder, credentials only when a session was stored, automatic upload.
  if (services.picker) {
    services.picker->set_scan_dir(config.telemetry_dir);
    if (session)
      services.picker->set_credentials(creds.user_id, creds.access_token);
    services.picker->set_auto_upload(config.upload_telemetry);
    // Started last, so that it begins with its folder, credentials and upload switch already in
    // place.
    services.picker->start();
  }
  // Analytics: the channel decides the nightly flag; events go to the hub service.
  if (services.analytics) {
    services.analytics->set_nightly(config.update_channel == records::UpdateChannel::Nightly);
    services.analytics->set_api_base(config.fs_server);
  }
  // IRM: credentials in every case (empty without a session); the switch starts it.
  if (services.irm) {
    services.irm->set_credentials(creds.user_id, creds.access_token);
    services.irm->apply_config(config.irm_module_enabled, config.irm_upload_rate_limit_bytes);
  }

  state->ibt_cache = std::make_shared<core::ibt::IbtViewCache>();
  state->session_cache =
      std::make_shared<Guarded<std::optional<records::SessionModel>>>(std::move(session));
  state->ibt_picker =
      std::make_shared<Guarded<std::shared_ptr<PickerPort>>>(std::move(services.picker));
  state->irm_service = std::make_shared<Guarded<std::shared_ptr<IrmPort>>>(std::move(services.irm));
  // One object does both jobs: it loaded the session above and is the token refresher from here
  // on.
  state->token_refresher = std::move(services.sessions);
  state->analytics_handle = std::move(services.analytics);
  state->app_config = std::move(services.config);
  state->updates = std::move(services.updates);
  state->context = std::move(context);
  return state;
}

void StateConfigHooks::apply_picker_config(bool upload_telemetry,
                                           const std::string& telemetry_dir) {
  // The lock is kept until the function returns, so both settings go to the same picker.
  auto slot = state_.ibt_picker->lock();
  if (!slot || !**slot)
    return;
  (**slot)->set_auto_upload(upload_telemetry);
  (**slot)->set_scan_dir(telemetry_dir);
}

void StateConfigHooks::apply_irm_config(bool enabled, std::uint64_t rate_limit_bytes) {
  auto slot = state_.irm_service->lock();
  if (!slot || !**slot)
    return;
  (**slot)->apply_config(enabled, rate_limit_bytes);
}

void StateConfigHooks::apply_analytics_config(bool nightly, const std::string& fs_server) {
  if (!state_.analytics_handle)
    return;
  state_.analytics_handle->set_nightly(nightly);
  state_.analytics_handle->set_api_base(fs_server);
}

// Gives the picker and IRM the credentials of the cached session, or empty ones when its lock
// yields nothing. Each lock is released before the next is taken, so the three are never nested
// here.
void sync_credentials(AppState& state) {
  Credentials creds;
  if (auto g = state.session_cache->lock())
    creds = credentials_of(**g);
  if (auto slot = state.ibt_picker->lock()) {
    if (auto picker = **slot)
      picker->set_credentials(creds.user_id, creds.access_token);
  }
  if (auto slot = state.irm_service->lock()) {
    if (auto irm = **slot)
      irm->set_credentials(creds.user_id, creds.access_token);
  }
}

} // namespace gridlune::commands

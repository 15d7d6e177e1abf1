// get_config and set_config over the configuration state.
#include "call.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::commands {

Outcome cmd_get_config(Call& call) {
  GL_TRY_RETURN(state, take_state(call));
  return (*state)->app_config->get_config().to_json();
}

// The telemetry folder the user chose in the settings (or wrote into config.json), or null
// while telemetryDir is the default: the library lists the simulator's folder until one is chosen.
Outcome cmd_get_chosen_telemetry_dir(Call& call) {
  GL_TRY_RETURN(state, take_state(call));
  const auto dir = (*state)->app_config->chosen_telemetry_dir();
  return dir ? json_string(*dir) : json_null();
}

Outcome cmd_set_config(Call& call) {
  GL_TRY_RETURN(state, take_state(call));
  GL_TRY_RETURN(patch, call.args.required<records::AppConfigPatch>(call.command, "config"));
  StateConfigHooks hooks(**state);
  GL_RETURN_IF_ERROR((*state)->app_config->set_config(*patch, hooks));
  return json_null();
}

} // namespace gridlune::commands

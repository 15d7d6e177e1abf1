// get_config and set_config over the configuration state.
#include "call.hpp"

namespace gridlune::commands {

Outcome cmd_get_config(Call& call) {
  auto state = take_state(call);
  if (!state)
    return std::unexpected(state.error());
  return (*state)->app_config->get_config().to_json();
}

// The telemetry folder the user chose in the settings (or wrote into config.json), or null
// while telemetryDir is the default: the library lists the simulator's folder until one is chosen.
Outcome cmd_get_chosen_telemetry_dir(Call& call) {
  auto state = take_state(call);
  if (!state)
    return std::unexpected(state.error());
  const auto dir = (*state)->app_config->chosen_telemetry_dir();
  return dir ? json_string(*dir) : json_null();
}

Outcome cmd_set_config(Call& call) {
  auto state = take_state(call);
  if (!state)
    return std::unexpected(state.error());
  auto patch = call.args.required<records::AppConfigPatch>(call.command, "config");
  if (!patch)
    return std::unexpected(patch.error());
  StateConfigHooks hooks(**state);
  if (auto r = (*state)->app_config->set_config(*patch, hooks); !r)
    return std::unexpected(r.error());
  return json_null();
}

} // namespace gridlune::commands

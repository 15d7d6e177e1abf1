#pragma once
// Changing the stored configuration from a command.

#include <expected>
#include <string>

#include "gridlune/commands/app_state.hpp"
#include "gridlune/records/config.hpp"

namespace gridlune::commands {

// Each present member of the patch replaces the base's.
records::AppConfig apply_patch(const records::AppConfigPatch& patch, records::AppConfig base);

// Lays the patch over the stored configuration and saves it, holding app_config across the save.
// Fails without a configuration store or on a poisoned lock (nothing changes then).
std::expected<void, std::string> change_config(AppState& state,
                                               const records::AppConfigPatch& patch);

} // namespace gridlune::commands

#pragma once
// The outside services the interface talks to through the HTTP facility. Values of the build:
// the allow list is made of them, and the defaults of the `bizServer` and `fsServer` settings
// must fall under its API and hub entries.

#include <string_view>

#include "gridlune/core/config/config_store.hpp"

namespace gridlune::app {

inline constexpr std::string_view kWorkerServiceBase = "https://edge.gridlune.com";
// The defaults of the bizServer and fsServer settings.
inline constexpr std::string_view kApiServiceBase = core::config::kDefaultBizServer;
inline constexpr std::string_view kHubServiceBase = core::config::kDefaultFsServer;
inline constexpr std::string_view kTrackAssetsServiceBase = "https://track-assets.gridlune.com";
inline constexpr std::string_view kSimulatorMemberAssetsBase = "https://members-assets.iracing.com";
inline constexpr std::string_view kSimulatorImagesBase = "https://images-static.iracing.com";

} // namespace gridlune::app

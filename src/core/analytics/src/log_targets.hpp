#pragma once
// The module paths the analytics log lines carry as their target.

#include <string_view>

namespace gridlune::core::analytics::targets {

inline constexpr std::string_view kAnalytics = "gridlune_pc_lib::core::analytics";
inline constexpr std::string_view kInstall = "gridlune_pc_lib::core::analytics::install";
inline constexpr std::string_view kCrash = "gridlune_pc_lib::core::analytics::crash";
inline constexpr std::string_view kQueue = "gridlune_pc_lib::core::analytics::queue";
inline constexpr std::string_view kClient = "gridlune_pc_lib::core::analytics::client";

} // namespace gridlune::core::analytics::targets

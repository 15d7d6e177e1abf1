#pragma once
// The update check: where the manifest of the configured channel is asked for.

#include <expected>
#include <string>
#include <string_view>

#include "gridlune/records/config.hpp"

namespace gridlune::commands {

inline constexpr std::string_view kUpdateLogTarget = "gridlune_pc_lib::commands::update";

// "{fs}/file/pc-client/manifest?target={{target}}&arch={{arch}}&current_version=
// {{current_version}}&channel={channel}" with fsServer as configured and the channel's text; the
// doubled-brace variables stay for the updater to fill in at each request.
std::string update_endpoint(std::string_view fs_server, records::UpdateChannel channel);

// The endpoint checked as the updater takes it: "更新清单地址非法: {}" when it is no absolute
// http(s) URL, "更新端点非法: {}" when it is plain http to another computer (the manifest decides
// what the program installs).
std::expected<std::string, std::string> checked_update_endpoint(std::string_view fs_server,
                                                                records::UpdateChannel channel);

} // namespace gridlune::commands

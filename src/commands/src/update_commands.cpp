// check_update: the update offered on the configured channel, if any.
#include "call.hpp"
#include "gridlune/commands/update.hpp"
#include "gridlune/platform/http_url.hpp"

namespace gridlune::commands {

std::string update_endpoint(std::string_view fs_server, records::UpdateChannel channel) {
  std::string url(fs_server);
  url += "/file/pc-client/manifest?target={{target}}&arch={{arch}}&current_version="
         "{{current_version}}&channel=";
  url += records::enum_text(channel);
  return url;
}

std::expected<std::string, std::string> checked_update_endpoint(std::string_view fs_server,
                                                                records::UpdateChannel channel) {
  std::string url = update_endpoint(fs_server, channel);
  auto parsed = platform::parse_http_url(url);
  if (!parsed)
    return std::unexpected("更新清单地址非法: " + parsed.error());
  if (parsed->scheme != "https" && !platform::is_loopback_host(parsed->host))
    return std::unexpected(std::string("更新端点非法: the update endpoint must use https"));
  return url;
}

void cmd_check_update(Call& call) {
  GL_TRY(state, take_state(call));
  const records::AppConfig config = (*state)->app_config->get_config();
  GL_TRY(endpoint, checked_update_endpoint(config.fs_server, config.update_channel));
  // The updater (download, signature check, install) is not part of this build yet.
  call.reply(std::unexpected(std::string("初始化更新器失败: 更新服务未初始化")));
}

} // namespace gridlune::commands

// check_update: the update offered on the configured channel, if any.
#include "call.hpp"

namespace gridlune::commands {

void cmd_check_update(Call& call) {
  GL_TRY(state, take_state(call));
  call.reply(std::unexpected(std::string("更新服务未初始化")));
}

} // namespace gridlune::commands

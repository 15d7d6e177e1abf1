#include "gridlune/commands/wiring.hpp"

#include "gridlune/commands/startup.hpp"

namespace gridlune::commands {

AppServices default_services() {
  return AppServices{};
}

platform::LoginItem program_login_item(std::filesystem::path executable) {
  return platform::LoginItem{"gridlune-pc",
                             "GridLune Telemetry Analytics",
                             std::move(executable),
                             {std::string(kAutostartFlag)}};
}

} // namespace gridlune::commands

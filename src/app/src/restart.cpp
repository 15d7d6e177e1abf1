#include "gridlune/app/restart.hpp"

#include <filesystem>

#include "gridlune/commands/update.hpp"
#include "gridlune/platform/self_update.hpp"

namespace gridlune::app {

std::vector<std::string> restart_arguments(std::span<const std::string> args) {
  return commands::restart_args(std::vector<std::string>(args.begin(), args.end()));
}

std::expected<void, std::string> restart_program(const std::string& program_name,
                                                 std::span<const std::string> args) {
  // The executable as installed now, not the image this process runs: after an update replaced
  // the file, the new version is the one to start. The started name is the fallback only where
  // the system cannot tell.
  std::filesystem::path executable;
  if (auto current = platform::current_executable())
    executable = std::move(*current);
  else
    executable = std::filesystem::path(program_name);
  return platform::restart_program(executable, restart_arguments(args));
}

} // namespace gridlune::app

#include "gridlune/app/restart.hpp"

#include <algorithm>
#include <cerrno>

#include "gridlune/commands/startup.hpp"
#include "gridlune/platform/os_error.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace gridlune::app {

std::vector<std::string> restart_arguments(std::span<const std::string> args) {
  std::vector<std::string> kept;
  std::copy_if(args.begin(), args.end(), std::back_inserter(kept),
               [](const std::string& a) { return a != commands::kAutostartFlag; });
  return kept;
}

std::expected<void, std::string> restart_program(const std::string& program_name,
                                                 std::span<const std::string> args) {
#ifdef _WIN32
  (void)program_name, (void)args;
  return std::unexpected(std::string("restart is not available on this system"));
#else
  // The descriptors the program keeps open are close-on-exec; the new image starts clean.
  std::vector<std::string> kept = restart_arguments(args);
  const std::string self = "/proc/self/exe";
  std::string name = program_name;
  std::vector<char*> argv;
  argv.push_back(name.data());
  for (auto& a : kept)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(self.c_str(), argv.data());
  return std::unexpected(platform::os_error_text(errno));
#endif
}

} // namespace gridlune::app

// gridlune-dev: a development inspector that prints machine-readable JSON about telemetry files.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "command.hpp"
#include "gridlune/platform/console.hpp"

namespace gridlune::dev {

std::vector<Command>& registry() {
  // Registrar objects in other source files call this before main, in an order the language leaves
  // open between files. A local static is built on the first call, so the list exists whichever
  // registers first.
  static std::vector<Command> commands;
  return commands;
}

int usage_error(const std::string& usage) {
  std::fprintf(stderr, "usage: gridlune-dev %s\n", usage.c_str());
  return 2;
}

int file_error(const std::string& path, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
  return 1;
}

} // namespace gridlune::dev

int main(int argc, char** argv) {
  using gridlune::dev::registry;
  // The same bytes on every system, so outputs of the two builds compare equal.
  gridlune::platform::use_binary_stdio();
  auto& commands = registry();
  // Registration order can differ between builds; sorting by name keeps the command listing the
  // same.
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  if (argc < 2) {
    std::fprintf(stderr, "usage: gridlune-dev COMMAND ARGS...\ncommands:\n");
    for (const auto& c : commands)
      std::fprintf(stderr, "  %s\n", c.usage.c_str());
    return 2;
  }
  const std::string name = argv[1];
  // argc is at least 2 here, so the range is valid, and empty when the command has no arguments.
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : commands) {
    if (c.name == name) {
      // An exception from a command becomes an error line and exit code 1, like an ordinary
      // failure.
      try {
        return c.run(args);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "unknown command: %s\n", name.c_str());
  return 2;
}

#pragma once
// The inspector's subcommands register themselves here; each lives in its own cmd_*.cpp.

#include <functional>
#include <string>
#include <vector>

namespace gridlune::dev {

// Runs one subcommand with its arguments (after the subcommand name). Prints JSON to stdout;
// returns the process exit code (0 success, 1 failure with the error text on stderr, 2 usage).
using CommandFn = std::function<int(const std::vector<std::string>& args)>;

struct Command {
  std::string name;
  std::string usage; // e.g. "info FILE"
  CommandFn run;
};

std::vector<Command>& registry();

struct Registrar {
  Registrar(std::string name, std::string usage, CommandFn run) {
    registry().push_back({std::move(name), std::move(usage), std::move(run)});
  }
};

// Prints "usage: gridlune-dev <usage>" to stderr and returns 2.
int usage_error(const std::string& usage);

// Prints "<path>: <error>" to stderr and returns 1: a failure to read or parse a named file says
// which file, since the error texts of the readers do not.
int file_error(const std::string& path, const std::string& error);

} // namespace gridlune::dev

#pragma once
// Starting the program again once it has ended (the process facility's restart): the same
// executable with the same arguments, except --autostart, which marks only a start by the login
// item.

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace gridlune::app {

// The arguments of the new start: `args` (those after the program's path) without
// "--autostart".
std::vector<std::string> restart_arguments(std::span<const std::string> args);

// Replaces this process with a new start of its executable, `program_name` as its own name
// (what the new start takes as its path). Returns only on failure.
std::expected<void, std::string> restart_program(const std::string& program_name,
                                                 std::span<const std::string> args);

} // namespace gridlune::app

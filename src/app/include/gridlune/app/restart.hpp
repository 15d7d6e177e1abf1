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

// Replaces this process with a new start of the program's executable file as it is on disk now
// (the new version once an update replaced it; `program_name` where the system cannot name the
// file), with restart_arguments(args). Call it once the shut-down steps are done. Returns only
// on failure.
std::expected<void, std::string> restart_program(const std::string& program_name,
                                                 std::span<const std::string> args);

} // namespace gridlune::app

#pragma once
// The command line CreateProcessW takes: one text that the started program's C runtime splits
// back into its arguments.

#include <filesystem>
#include <string>
#include <vector>

namespace gridlune::platform::windows {

// `program` followed by `args` (UTF-8), each quoted so that the C runtime's command-line parser
// reads it back as exactly one argument, whatever spaces, quotes and backslashes it holds.
std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& args);

} // namespace gridlune::platform::windows

#pragma once
// The file-name part of a path text, read by Windows path rules on every system.

#include <string>
#include <string_view>

namespace gridlune::core::ibt {

// The final component of `path` read as a Windows path: `\` and `/` both separate components;
// empty and "." components are skipped; a prefix is not a component (a drive letter with its
// colon, or a prefix that begins with two separators: `\\server\share`, `\\?\C:`,
// `\\?\UNC\server\share`, `\\.\device`). Empty when nothing is left or the last component is
// "..". So a full path gives the file name, a cache key without separators the whole key, and a
// "local-split:{path}:{lap}" key the source file name followed by ":{lap}".
std::string file_name_string(std::string_view path);

} // namespace gridlune::core::ibt

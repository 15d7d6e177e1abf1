#pragma once
// Paths as the program's UTF-8 texts, both ways, on every system (Windows paths are UTF-16).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gridlune::platform {

// The path as UTF-8 text; what cannot be represented becomes U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// The path as UTF-8 text, or nothing when some part of it is not text (bytes that are not UTF-8,
// an unpaired UTF-16 surrogate).
std::optional<std::string> path_to_exact_text(const std::filesystem::path& path);

// The path named by UTF-8 text (on Windows the text is not taken in the ANSI code page).
std::filesystem::path path_from_text(std::string_view utf8);

// True when the path survives the round trip through text unchanged: its name is valid UTF-8
// (UTF-16 on Windows). A path that is not names a file the program's texts cannot reach.
bool path_is_text(const std::filesystem::path& path);

} // namespace gridlune::platform

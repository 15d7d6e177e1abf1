#pragma once
// Whole-file writes that never leave a half-written target behind.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace gridlune::format_ld {

// A path from a UTF-8 text (std::filesystem would read a narrow string in the ANSI code page
// on Windows).
std::filesystem::path utf8_path(std::string_view text);

// Writes `bytes` to a temporary file in the target's folder and renames it over `target`.
// On any failure the temporary file is removed, an existing target is left as it was, and the
// error text ("<message> (os error N)") is returned.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes);

class LdOutput;

// Writes a file of `size` bytes (zero wherever `fill` writes nothing) to a temporary file in
// the target's folder, through `fill` writing at positions, and renames it over `target`. On
// any failure (of the file system or of `fill`) the temporary file is removed, an existing
// target is left as it was, and the error text is returned.
std::expected<void, std::string>
write_file_replacing(const std::filesystem::path& target, std::uint64_t size,
                     const std::function<std::expected<void, std::string>(LdOutput& out)>& fill);

// True when both paths name the same file: the same existing file, or (when either does not
// exist yet) the same normalised absolute path.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace gridlune::format_ld

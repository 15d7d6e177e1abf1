#pragma once
// The install id: names this installation in every analytics batch. Kept in the file
// "install-id" of the analytics folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace gridlune::core::analytics {

inline constexpr std::string_view kInstallIdFileName = "install-id";
// The largest install-id file read: an id is at most 64 characters.
inline constexpr std::uint64_t kInstallIdFileLimit = 4096;

// 8 to 64 characters, each an ASCII letter, an ASCII digit, "-" or "_".
bool is_valid_install_id(std::string_view text) noexcept;

// The stored id (trimmed of white space; the file is not rewritten), or a new random UUID
// stored in its place when the file is missing, unreadable or invalid (with a warning for an
// invalid one, quoting at most a short preview of it). Anything at the name that is not a
// regular file (a link, a folder, a FIFO) or is over kInstallIdFileLimit is first moved to
// "install-id.bad" with a warning. A new id that cannot be stored is logged and used for this run
// only. Never fails.
std::string load_or_create_install_id(const std::filesystem::path& folder);

} // namespace gridlune::core::analytics

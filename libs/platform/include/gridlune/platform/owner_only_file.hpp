#pragma once
// A small file that only the user who writes it can read or change: mode 0600 on Linux; on
// Windows a protected access list that names the current user alone. For a secret the program
// hands to later runs of itself under the same user. Failures are the system's text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace gridlune::platform {

// Writes `bytes` as the whole of `path`. An earlier file there is removed first, so the new one
// never inherits its permissions; a link at `path` is removed, never followed.
std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path,
                                                       std::string_view bytes);

} // namespace gridlune::platform

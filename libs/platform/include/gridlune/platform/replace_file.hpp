#pragma once
// Writing a file whole: the content goes to a uniquely named temporary file in the target's
// folder, which is then renamed over the target (rename_replacing), so a reader never sees half
// a file and two writers never share a temporary file.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace gridlune::platform {

// Writes the temporary file at the path it is given (created or truncated by the callee).
using FileFiller =
    std::function<std::expected<void, std::string>(const std::filesystem::path& temporary)>;

// Lets `fill` write a temporary file beside `target`, then renames it over `target`. When
// `fill` or the rename fails, the temporary file is removed, an existing target keeps its old
// content, and the error (fill's own, or the system's "<message> (os error N)") is returned.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                      const FileFiller& fill);

// The same with the whole content given as bytes.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                      std::string_view bytes);

} // namespace gridlune::platform

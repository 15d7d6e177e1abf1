#pragma once
// Writing a file whole: the bytes go to a uniquely named temporary file in the same folder,
// which is then renamed over the target, so a reader never sees half a file and two writers
// never share a temporary file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace gridlune::core::ibt::detail {

// On failure the target keeps its old content, the temporary file is removed, and the error is
// the system's text.
std::expected<void, std::string> write_replacing(const std::filesystem::path& target,
                                                 std::string_view bytes);

} // namespace gridlune::core::ibt::detail

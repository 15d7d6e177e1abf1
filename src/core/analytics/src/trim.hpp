#pragma once
// Trimming the white space around a stored text (Unicode White_Space, as text editors see it).

#include <string_view>

namespace gridlune::core::analytics::detail {

// `text` without the white-space characters at both ends; bytes that are not valid UTF-8 are
// never trimmed.
std::string_view trim_white_space(std::string_view text) noexcept;

} // namespace gridlune::core::analytics::detail

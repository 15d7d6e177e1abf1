#pragma once
// Paths as the program's UTF-8 texts. The interface sends and receives paths as text, the
// metadata index keys its entries by that text, and folder listings join texts the way the
// user typed them, so these helpers work on text and convert to filesystem paths only at the
// edge.

#include <filesystem>
#include <string>
#include <string_view>

#include "gridlune/platform/path_text.hpp"

namespace gridlune::core::ibt {

// True for both separators: `\` and `/` separate components on every system.
constexpr bool is_path_separator(char c) noexcept {
  return c == '\\' || c == '/';
}

// The native separator inserted by join_path_text ('\\' on Windows, '/' elsewhere).
inline constexpr char kNativeSeparator =
    static_cast<char>(std::filesystem::path::preferred_separator);

// `folder` joined with `name`: the native separator between them unless `folder` already ends
// in a separator (or is empty). `name` is kept as written.
std::string join_path_text(std::string_view folder, std::string_view name);

// True when the file name's extension is exactly "ibt" (case-sensitive): the text after the
// last dot, where a name whose only dot is its first character has no extension. So "a.ibt"
// and "a.b.ibt" match; "a.IBT", "a.ibt.bak" and ".ibt" do not.
bool has_ibt_extension(std::string_view file_name) noexcept;

using platform::path_from_text;
using platform::path_to_text;

// Orders two path texts component by component (either separator splits; empty components
// are skipped), each component by its bytes. Negative, zero or positive like memcmp.
int compare_path_components(std::string_view a, std::string_view b) noexcept;

} // namespace gridlune::core::ibt

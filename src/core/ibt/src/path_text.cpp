/*
 * Plain text work on paths, without touching the disk. The ordering ignores how separators are
 * written, while joining adds one only where it is missing.
 */
#include "gridlune/core/ibt/path_text.hpp"

namespace gridlune::core::ibt {

std::string join_path_text(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!folder.empty() && !is_path_separator(folder.back()))
    out.push_back(kNativeSeparator);
  out.append(name);
  return out;
}

// The match is case-sensitive, so "a.IBT" fails. A name whose only dot is its first character,
// such as ".ibt", counts as having no extension.
bool has_ibt_extension(std::string_view file_name) noexcept {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return false;
  return file_name.substr(dot + 1) == "ibt";
}

// Compares component by component, skipping runs of separators, so doubled, leading or trailing
// ones make no difference. A path that runs out first sorts first.
int compare_path_components(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0, j = 0;
  const auto next = [](std::string_view s, std::size_t& pos) {
    while (pos < s.size() && is_path_separator(s[pos]))
      ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && !is_path_separator(s[pos]))
      ++pos;
    return s.substr(start, pos - start);
  };
  for (;;) {
    const auto ca = next(a, i);
    const auto cb = next(b, j);
    if (ca.empty() || cb.empty()) {
      if (ca.empty() && cb.empty())
        return 0;
      return ca.empty() ? -1 : 1;
    }
    if (const int c = ca.compare(cb); c != 0)
      return c < 0 ? -1 : 1;
  }
}

} // namespace gridlune::core::ibt

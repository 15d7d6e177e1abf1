/*
 * Extracts the last component of a path purely as text, treating both slashes as separators on
 * every platform. A network, device or drive prefix is removed first, so that it cannot be
 * mistaken for a file name; an empty result means the path names no file.
 */
#include "gridlune/core/ibt/file_name.hpp"

#include <vector>

namespace gridlune::core::ibt {

namespace {

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits at separators, keeping empty pieces out.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_sep(text[i]))
      ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_sep(text[i]))
      ++i;
    if (i > start)
      out.push_back(text.substr(start, i - start));
  }
  return out;
}

} // namespace

std::string file_name_string(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    // Device, verbatim or network prefix: drop the components that belong to it.
    parts = components(path.substr(2));
    std::size_t prefix = 2; // \\server\share, \\?\C:, \\.\device
    // "\\?\UNC\server\share\run.ibt" has four prefix components, which leaves "run.ibt".
    if (!parts.empty() && parts[0] == "?" && parts.size() >= 2 && parts[1] == "UNC")
      prefix = 4;
    if (parts.size() <= prefix)
      return {};
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(prefix));
  } else {
    // Handles drive-relative text too: "C:run.ibt" gives "run.ibt".
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':')
      path.remove_prefix(2);
    parts = components(path);
  }
  // A trailing "." adds nothing, so "a/run.ibt/." still gives "run.ibt"; a trailing ".." points to
  // a parent and gives no name.
  while (!parts.empty() && parts.back() == ".")
    parts.pop_back();
  if (parts.empty() || parts.back() == "..")
    return {};
  return std::string(parts.back());
}

} // namespace gridlune::core::ibt

#include "gridlune/platform/path_text.hpp"

#include <cstdint>

#include "gridlune/support/text.hpp"

namespace gridlune::platform {

namespace {

// Narrow native paths (POSIX) are bytes, normally UTF-8.
[[maybe_unused]] std::string native_to_text(const std::string& native, bool& exact) {
  exact = support::is_valid_utf8(native);
  return exact ? native : support::utf8_lossy(native);
}

// Wide native paths (Windows) are UTF-16; an unpaired surrogate becomes U+FFFD instead of failing
// the conversion.
[[maybe_unused]] std::string native_to_text(const std::wstring& native, bool& exact) {
  exact = true;
  std::string out;
  out.reserve(native.size());
  const auto put = [&out](char32_t cp) { support::append_utf8(out, cp); };
  for (std::size_t i = 0; i < native.size(); ++i) {
    const auto u = static_cast<char32_t>(static_cast<std::uint16_t>(native[i]));
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < native.size()) {
      const auto lo = static_cast<char32_t>(static_cast<std::uint16_t>(native[i + 1]));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        put(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    const bool unpaired = u >= 0xD800 && u <= 0xDFFF;
    exact = exact && !unpaired;
    put(unpaired ? char32_t{0xFFFD} : u);
  }
  return out;
}

} // namespace

std::string path_to_text(const std::filesystem::path& path) {
  bool exact = true;
  return native_to_text(path.native(), exact);
}

std::optional<std::string> path_to_exact_text(const std::filesystem::path& path) {
  bool exact = true;
  auto text = native_to_text(path.native(), exact);
  if (!exact)
    return std::nullopt;
  return text;
}

std::filesystem::path path_from_text(std::string_view utf8) {
  // From char8_t, so that Windows does not read the text in its ANSI code page.
  std::u8string u8(utf8.size(), u8'\0');
  for (std::size_t i = 0; i < utf8.size(); ++i)
    u8[i] = static_cast<char8_t>(utf8[i]);
  return std::filesystem::path(u8);
}

bool path_is_text(const std::filesystem::path& path) {
  return path_to_exact_text(path).has_value();
}

} // namespace gridlune::platform

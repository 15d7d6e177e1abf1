#include "gridlune/platform/path_text.hpp"

#include <cstdint>

#include "gridlune/support/text.hpp"

namespace gridlune::platform {

namespace {

// Narrow native paths (POSIX) are bytes, normally UTF-8.
[[maybe_unused]] std::string native_to_text(const std::string& native) {
  return support::utf8_lossy(native);
}

// Wide native paths (Windows) are UTF-16; an unpaired surrogate becomes U+FFFD instead of failing
// the conversion.
[[maybe_unused]] std::string native_to_text(const std::wstring& native) {
  std::string out;
  out.reserve(native.size());
  const auto put = [&out](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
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
    put(u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
  }
  return out;
}

} // namespace

std::string path_to_text(const std::filesystem::path& path) {
  return native_to_text(path.native());
}

std::filesystem::path path_from_text(std::string_view utf8) {
  // From char8_t, so that Windows does not read the text in its ANSI code page.
  std::u8string u8(utf8.size(), u8'\0');
  for (std::size_t i = 0; i < utf8.size(); ++i)
    u8[i] = static_cast<char8_t>(utf8[i]);
  return std::filesystem::path(u8);
}

bool path_is_text(const std::filesystem::path& path) {
  return path_from_text(path_to_text(path)).native() == path.native();
}

} // namespace gridlune::platform

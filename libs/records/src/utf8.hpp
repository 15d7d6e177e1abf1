#pragma once
// UTF-8 sequence checks shared by the writer and the text reader.

#include <cstddef>
#include <string_view>

namespace gridlune::records::detail {

// Length (2 to 4) of the well-formed UTF-8 sequence that starts with the byte s[i] >= 0x80;
// 0 when it is malformed; -1 when it is a proper prefix cut short by the end of `s`.
inline int utf8_sequence(std::string_view s, std::size_t i) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = b(i);
  int len = 0;
  unsigned lo = 0x80, hi = 0xBF; // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0)
      lo = 0xA0;
    if (c == 0xED)
      hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0)
      lo = 0x90;
    if (c == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size())
      return -1;
    const unsigned x = b(i + k);
    if (k == 1 ? (x < lo || x > hi) : (x & 0xC0) != 0x80)
      return 0;
  }
  return len;
}

} // namespace gridlune::records::detail

#pragma once
// Fixed-width single-byte text fields of the IBT headers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "gridlune/support/text.hpp"

namespace gridlune::format_ibt::detail {

// The field ends at its first zero byte or fills its whole width; ISO-8859-1 decoded to UTF-8.
inline std::string text_field(const std::uint8_t* p, std::size_t width) {
  const void* nul = std::memchr(p, 0, width);
  const std::size_t n =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p) : width;
  return support::latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

} // namespace gridlune::format_ibt::detail

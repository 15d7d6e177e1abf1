/*
 * Copies the value out with memcpy and swaps its bytes only on a big-endian host, so callers get
 * the same number everywhere.
 */
#pragma once
// Little-endian loads from byte buffers (no alignment assumed).

#include <bit>
#include <cstdint>
#include <cstring>

namespace gridlune::format_ibt::detail {

template <class T> inline T load_le(const std::uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    if constexpr (std::is_integral_v<T>) {
      v = std::byteswap(v);
    } else {
      using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
      // byteswap takes integers only, so other types are swapped as bits.
      v = std::bit_cast<T>(std::byteswap(std::bit_cast<U>(v)));
    }
  }
  return v;
}

} // namespace gridlune::format_ibt::detail

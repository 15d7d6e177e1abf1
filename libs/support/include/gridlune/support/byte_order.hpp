#pragma once
// Little-endian loads and stores on byte buffers (no alignment assumed): the byte order of every
// file format and message the program reads or writes.

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace gridlune::support {

// The little-endian value of type T (an integer, float or double) stored at p.
template <class T>
requires std::is_arithmetic_v<T>
inline T load_le(const std::uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    if constexpr (std::is_integral_v<T>) {
      v = std::byteswap(v);
    } else {
      using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
      v = std::bit_cast<T>(std::byteswap(std::bit_cast<U>(v)));
    }
  }
  return v;
}

// Stores an integer at p, least significant byte first (a signed one in two's complement).
template <std::integral T> inline void store_le(std::uint8_t* p, T v) noexcept {
  const auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (std::size_t i = 0; i < sizeof(T); ++i)
    p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// Appends an unsigned integer to `out`, least significant byte first.
template <std::unsigned_integral T> inline void append_le(std::string& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out += static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace gridlune::support

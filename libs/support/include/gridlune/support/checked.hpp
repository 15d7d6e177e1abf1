#pragma once
// Checked 64-bit arithmetic for every size and offset that comes from a file or a peer.
//
// Contract: each operation returns std::nullopt when the exact result does not fit the type;
// callers turn that into their own error text instead of allocating or indexing.

#include <cstdint>
#include <optional>

namespace gridlune::support {

template <class T> constexpr std::optional<T> checked_add(T a, T b) noexcept {
  T r{};
  if (__builtin_add_overflow(a, b, &r))
    return std::nullopt;
  return r;
}

template <class T> constexpr std::optional<T> checked_sub(T a, T b) noexcept {
  T r{};
  if (__builtin_sub_overflow(a, b, &r))
    return std::nullopt;
  return r;
}

template <class T> constexpr std::optional<T> checked_mul(T a, T b) noexcept {
  T r{};
  if (__builtin_mul_overflow(a, b, &r))
    return std::nullopt;
  return r;
}

// a + b * c, the usual "offset + count × width" of file layouts.
template <class T> constexpr std::optional<T> checked_mul_add(T a, T b, T c) noexcept {
  const auto m = checked_mul(b, c);
  if (!m)
    return std::nullopt;
  return checked_add(a, *m);
}

} // namespace gridlune::support

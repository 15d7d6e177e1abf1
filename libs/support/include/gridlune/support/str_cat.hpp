#pragma once
// Message building without <format> (GCC 12's library has none): the pieces are texts or
// integers, joined in order.

#include <concepts>
#include <string>
#include <string_view>

namespace gridlune::support {

inline void append_piece(std::string& out, std::string_view s) {
  out += s;
}
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append_piece(std::string& out,
                                                                             T v) {
  out += std::to_string(v);
}

template <class... Pieces> std::string str_cat(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

} // namespace gridlune::support

#pragma once
// Message building without <format> (GCC 12's library has none): pieces are texts or integers.

#include <concepts>
#include <string>
#include <string_view>

namespace gridlune::format_ibt::detail {

inline void append_piece(std::string& out, std::string_view s) {
  out += s;
}
template <std::integral T> void append_piece(std::string& out, T v) {
  out += std::to_string(v);
}

template <class... Pieces> std::string str_cat(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

} // namespace gridlune::format_ibt::detail

#pragma once
// Small JSON text helpers for the IBT inspector commands.

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "format_ibt/values.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::dev {

// A JSON string literal of UTF-8 text, escaped as the records engine writes it.
inline std::string json_string(std::string_view s) {
  std::string out;
  records::append_escaped(out, s);
  return out;
}

// The shortest text of the value in its own type (a Float as a 32-bit float), without the
// records engine's ".0": the inspector prints values as the file holds them. Null when not
// finite.
template <std::floating_point T> std::string json_number(T v) {
  if (!std::isfinite(v))
    return "null";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

template <std::integral T> std::string json_number(T v) {
  return std::to_string(v);
}

// A frame-set value in the type it was read as.
inline std::string json_value(const format_ibt::IbtValue& v) {
  return std::visit([](auto x) { return json_number(x); }, v);
}

} // namespace gridlune::dev

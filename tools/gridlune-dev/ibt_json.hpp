#pragma once
// Small JSON text helpers for the IBT inspector commands.

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "format_ibt/values.hpp"

namespace gridlune::dev {

// A JSON string literal of UTF-8 text.
inline std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += ch;
      }
    }
  }
  out += '"';
  return out;
}

// The shortest text that reads back to the same value; null when not finite.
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

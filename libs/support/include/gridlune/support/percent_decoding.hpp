#pragma once
// Hexadecimal digits and percent-encoded text ("%2F" for '/'), as URLs and form bodies carry it.

#include <optional>
#include <string>
#include <string_view>

namespace gridlune::support {

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// How percent_decode treats what is not a clean escape.
enum class PercentDecoding {
  // Every '%' starts an escape of two hexadecimal digits, and none of them is "%00": otherwise
  // the text is refused (a request path that could hide a separator or a NUL is never served).
  Strict,
  // A '%' without two hexadecimal digits after it stays as it is; never refused.
  Lenient,
  // Lenient, and '+' stands for a space (application/x-www-form-urlencoded).
  Form,
};

// `text` with its escapes replaced by the bytes they stand for (which need not be UTF-8).
// Nothing only when `mode` is Strict and the text breaks its rule.
std::optional<std::string> percent_decode(std::string_view text, PercentDecoding mode);

} // namespace gridlune::support

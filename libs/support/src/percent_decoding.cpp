/*
 * Turns %XX escapes back into bytes in one left-to-right pass; the mode decides whether '+'
 * becomes a space and whether a bad escape fails the call.
 */
#include "gridlune/support/percent_decoding.hpp"

namespace gridlune::support {

std::optional<std::string> percent_decode(std::string_view text, PercentDecoding mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && mode == PercentDecoding::Form) {
      out += ' ';
      continue;
    }
    if (c != '%') {
      out += c;
      continue;
    }
    const int hi = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
    // A negative digit is missing or not hex. Outside Strict, "%4G" keeps its '%' and the scan
    // resumes at '4'; Strict also refuses "%00".
    if (hi < 0 || lo < 0 || (mode == PercentDecoding::Strict && hi == 0 && lo == 0)) {
      if (mode == PercentDecoding::Strict)
        return std::nullopt;
      out += c;
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

} // namespace gridlune::support

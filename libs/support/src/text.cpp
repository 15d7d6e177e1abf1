/*
 * Converts between UTF-8, code points and ISO-8859-1. decode_utf8 holds the validity rules, and
 * the loops that check or convert UTF-8 call it at a position and advance by the length it
 * reports. They differ in what they do with a malformed sequence: stop, substitute U+FFFD or take
 * one raw byte.
 */
#include "gridlune/support/text.hpp"

#include <cstdint>

namespace gridlune::support {

Utf8Sequence decode_utf8(std::string_view bytes, std::size_t at) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  Utf8Sequence seq;
  const std::uint8_t b0 = byte(at);
  if (b0 < 0x80) {
    seq.length = 1;
    seq.code_point = b0;
    return seq;
  }
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF; // range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // The narrowed second-byte ranges reject what the lead byte alone cannot: overlong forms after
    // E0 and F0, surrogates after ED, values above U+10FFFF after F4.
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 to FF cannot lead a sequence; the defaults report
    // length 0 and one invalid byte.
    return seq;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= bytes.size()) {
      seq.cut_short = true;
      return seq;
    }
    const std::uint8_t b = byte(at + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
      return seq;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. In E2 82 41
    // the third byte fails with invalid_length at 2, so the 41 is read afresh as 'A'.
    cp = (cp << 6) | (b & 0x3F);
    seq.invalid_length = k + 1;
  }
  seq.length = need + 1;
  seq.code_point = cp;
  seq.invalid_length = 1;
  return seq;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max) noexcept {
  if (text.size() <= max)
    return text.size();
  std::size_t n = max;
  // text[n] is the first byte cut off, and n < text.size() holds here. For 61 E2 82 AC with max 3,
  // n moves from 3 to 1 and drops the partial character.
  while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80)
    --n;
  return n;
}

bool is_blank(std::string_view utf8) noexcept {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto seq = decode_utf8(utf8, i);
    if (seq.length == 0 || !is_white_space(seq.code_point))
      return false;
    i += seq.length;
  }
  return true;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The cast to unsigned matters where char is signed: E9 must become U+00E9, written as C3 A9,
  // not a huge sign-extended value.
  for (const char ch : bytes)
    append_utf8(out, static_cast<std::uint8_t>(ch));
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto seq = decode_utf8(bytes, i);
    if (seq.length > 0) {
      out.append(bytes.substr(i, seq.length));
      i += seq.length;
    } else {
      out.append("\xEF\xBF\xBD");
      // invalid_length is at least 1, so the loop advances on malformed input too.
      i += seq.invalid_length;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto seq = decode_utf8(bytes, i);
    if (seq.length == 0)
      return false;
    i += seq.length;
  }
  return true;
}

std::string utf8_to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto seq = decode_utf8(utf8, i);
    if (seq.length == 0) {
      // Steps one byte, not invalid_length, so each byte of a broken sequence is kept.
      out.push_back(utf8[i]);
      i += 1;
      continue;
    }
    out.push_back(seq.code_point <= 0xFF ? static_cast<char>(seq.code_point) : '?');
    i += seq.length;
  }
  return out;
}

} // namespace gridlune::support

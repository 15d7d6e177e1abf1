#pragma once
// Text decoding shared by every reader of outside bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace gridlune::support {

// One UTF-8 sequence as read at a position of a text.
struct Utf8Sequence {
  // Bytes of the well-formed sequence; 0 when the bytes there do not start one.
  std::size_t length = 0;
  // The code point; meaningful when `length` is not 0.
  char32_t code_point = 0;
  // When malformed: bytes of the maximal subpart (at least 1), the run that one U+FFFD replaces.
  std::size_t invalid_length = 1;
  // When malformed only because the text ends inside an otherwise well-formed sequence.
  bool cut_short = false;
};

// Decodes the sequence starting at bytes[at] (at < bytes.size()) by the rules of well-formed
// UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Sequence decode_utf8(std::string_view bytes, std::size_t at) noexcept;

// Length of the longest prefix of at most `max` bytes that does not end inside a UTF-8 sequence
// (a cut before a continuation byte moves back to the sequence's lead byte).
std::size_t utf8_prefix_length(std::string_view text, std::size_t max) noexcept;

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when UTF-8 text is empty or white space only (a malformed byte is not white space).
bool is_blank(std::string_view utf8) noexcept;

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// Decodes single-byte ISO-8859-1 text: byte n becomes U+00n, encoded as UTF-8. Never fails.
std::string latin1_to_utf8(std::string_view bytes);

// Encodes UTF-8 text as ISO-8859-1; characters above U+00FF become '?'. Invalid UTF-8 bytes are
// taken as single Latin-1 characters.
std::string utf8_to_latin1(std::string_view utf8);

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD (the replacement rule
// of the Unicode standard, section 3.9 "U+FFFD Substitution of Maximal Subparts").
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

} // namespace gridlune::support

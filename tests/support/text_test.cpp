/*
 * Tests conversion between Latin-1 and UTF-8 and the repair of invalid UTF-8.
 */
#include "gridlune/support/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gridlune::support {
namespace {

TEST(Latin1, EveryByteDecodes) {
  EXPECT_EQ(latin1_to_utf8("abc"), "abc");
  EXPECT_EQ(latin1_to_utf8("\xE9"), "\xC3\xA9"); // é
  EXPECT_EQ(latin1_to_utf8(std::string("\x80\xFF", 2)), "\xC2\x80\xC3\xBF");
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  const std::string utf8 = latin1_to_utf8(all);
  EXPECT_TRUE(is_valid_utf8(utf8));
  // Each of the 256 byte values has its own character, so the round trip must restore the input
  // exactly.
  EXPECT_EQ(utf8_to_latin1(utf8), all);
}

TEST(Latin1, EncodeReplacesWideCharacters) {
  EXPECT_EQ(utf8_to_latin1("caf\xC3\xA9"), "caf\xE9");
  // The three bytes are one character and become a single question mark.
  EXPECT_EQ(utf8_to_latin1("\xE4\xB8\xAD"), "?"); // 中
}

TEST(Utf8Lossy, ReplacesMaximalSubparts) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A cut-off but valid beginning, `E4 B8`, gives one replacement. In `F4 90 80 80` the second
  // byte would exceed U+10FFFF, so no two bytes belong together and each is replaced alone.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE4\xB8", r}, // truncated 3-byte sequence is one subpart
      {"\xE4\xB8"
       "A",
       r + "A"},
      {"\xC0\xAF", r + r},         // overlong lead byte is never valid
      {"\xED\xA0\x80", r + r + r}, // surrogate: ED then out-of-range continuation
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

} // namespace
} // namespace gridlune::support

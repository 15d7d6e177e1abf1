/*
 * Pins down the decoded LD header template byte by byte, then the conversion of UTF-8 text to
 * one-byte characters and its placement in fixed-width fields. The template test marks each byte
 * it has compared and demands zero in the rest, so a stray value anywhere fails. The text tests
 * are independent of the template and work on literals and a small guarded buffer.
 */
#include "format_ld/header.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace gridlune::format_ld {
namespace {

// Assembles the value from its lowest byte up, whatever the host's byte order. The top byte is
// widened to unsigned before the shift, since as an int a value of 0x80 or more would run into the
// sign bit.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(LdHeaderTemplate, HoldsTheFieldsAndZerosElsewhere) {
  const auto h = decode_ld_header_template();
  ASSERT_EQ(h.size(), 13'384u);
  struct Field {
    std::size_t at;
    int width; // 2 or 4 for numbers; text fields give their bytes
    std::uint32_t value;
  };
  const Field numbers[] = {
      {0, 4, 64},        {8, 4, 13'384},    {12, 4, 58'644}, {36, 4, 1'762}, {64, 2, 0},
      {66, 2, 16'960},   {68, 2, 15},       {70, 4, 12'007}, {82, 2, 420},   {84, 2, 128},
      {86, 2, 365},      {88, 2, 365},      {90, 2, 60},     {92, 2, 1},     {1'502, 4, 13'764'642},
      {2'914, 2, 4'918}, {6'016, 2, 8'020},
  };
  std::vector<bool> covered(h.size(), false);
  for (const auto& f : numbers) {
    EXPECT_EQ(f.width == 4 ? u32(h, f.at) : u16(h, f.at), f.value) << "offset " << f.at;
    for (int i = 0; i < f.width; ++i)
      covered[f.at + i] = true;
  }
  // The explicit length of 8 takes the comparison past the embedded zeros, where a string compare
  // would stop after "ADL".
  EXPECT_EQ(std::memcmp(h.data() + 74, "ADL\0\0\0\0\0", 8), 0);
  EXPECT_EQ(std::memcmp(h.data() + 8'216, "Car", 3), 0);
  for (int i = 0; i < 3; ++i)
    covered[74 + i] = covered[8'216 + i] = true;
  // Text fields (date, time, names, comments, block names), padding and everything else: zero.
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (!covered[i]) {
      EXPECT_EQ(h[i], 0) << "byte " << i;
    }
  }
}

TEST(LdText, ToLatin1KeepsOneBytePerCharacter) {
  EXPECT_EQ(to_latin1("Abc"), "Abc");
  EXPECT_EQ(to_latin1("Jos\xC3\xA9"), "Jos\xE9");         // U+00E9 is one byte
  EXPECT_EQ(to_latin1("\xC3\xBF!"), "\xFF!");             // U+00FF, the last single byte
  EXPECT_EQ(to_latin1("a\xC4\x80z"), "a?z");              // U+0100 does not fit
  EXPECT_EQ(to_latin1("\xE5\xBC\xA0\xE4\xB8\x89"), "??"); // two CJK characters
  EXPECT_EQ(to_latin1("\xF0\x9F\x8F\x81"), "?");          // one character outside the BMP
  EXPECT_EQ(to_latin1(""), "");
}

TEST(LdText, FieldsAreCutAndZeroPadded) {
  std::vector<std::uint8_t> buf(10, 0xAA);
  // The field is bytes 1 to 8, so the 0xAA at either end reveals a write outside it.
  put_text_field(std::span(buf).subspan(1, 8), "Ren\xC3\xA9");
  EXPECT_EQ(buf, (std::vector<std::uint8_t>{0xAA, 'R', 'e', 'n', 0xE9, 0, 0, 0, 0, 0xAA}));
  put_text_field(std::span(buf).subspan(1, 8), "0123456789");
  EXPECT_EQ(buf, (std::vector<std::uint8_t>{0xAA, '0', '1', '2', '3', '4', '5', '6', '7', 0xAA}));
}

} // namespace
} // namespace gridlune::format_ld

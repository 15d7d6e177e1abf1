/*
 * Checks the variable header's byte layout, the width given to each type code, and the fixed-size
 * text fields. As with the other headers, the encoded bytes are compared with literal values
 * before the decoder is asked to restore them.
 */
#include "telemetry_layout/var_header.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gridlune::telemetry_layout {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(VarType, WidthsAndTheCallersRuleForUnknownCodes) {
  struct Case {
    std::int32_t type;
    bool known;
    std::int64_t width; // with the unknown width 4; 0 gives 0 for the unknown ones
  };
  const Case cases[] = {{0, true, 1},  {1, true, 1},   {2, true, 4},
                        {3, true, 4},  {4, true, 4},   {5, true, 8},
                        {6, false, 4}, {-1, false, 4}, {2147483647, false, 4}};
  // An unknown code gets whatever width the caller passes: 4 treats it as a four-byte value, 0
  // makes it take no space. A known code ignores that argument.
  for (const auto& c : cases) {
    EXPECT_EQ(var_type_known(c.type), c.known) << c.type;
    EXPECT_EQ(var_type_width(c.type, 4), c.width) << c.type;
    EXPECT_EQ(var_type_width(c.type, 0), c.known ? c.width : 0) << c.type;
  }
}

TEST(VarHeader, FieldsLieWhereTheSimulatorWritesThem) {
  VarHeader h;
  h.type = 4;
  h.offset = 12;
  h.count = -3;
  h.count_as_time = 1;
  h.name_field = text_field<32>("Speed");
  h.desc_field = text_field<64>("GPS vehicle speed");
  h.unit_field = text_field<32>("m/s");
  // The 0xAA fill makes any byte the encoder leaves out visible.
  Bytes b(144, 0xAA);
  encode_var_header(h, std::span<std::uint8_t, 144>(b.data(), 144));
  // The count -3 is 0xFFFFFFFD, stored low byte first. The flag takes byte 12, and the three bytes
  // after it must be written as zero.
  const Bytes head = {4, 0, 0, 0, 12, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), head);
  // The explicit length 6 keeps the terminating zero in the expected string; built from the bare
  // literal it would stop before it.
  EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 22), std::string("Speed\0", 6));
  EXPECT_EQ(std::string(b.begin() + 48, b.begin() + 65), "GPS vehicle speed");
  EXPECT_EQ(std::string(b.begin() + 112, b.begin() + 115), "m/s");
  // The unit field spans bytes 112 to 143, so a zero here shows that the padding reaches the
  // field's last byte.
  EXPECT_EQ(b[143], 0);

  EXPECT_EQ(decode_var_header(b), h);
  EXPECT_FALSE(decode_var_header(std::span(b).first(143)));
}

TEST(VarHeader, TextFieldsAreCutOrPaddedByBytesAndEndAtTheirFirstZero) {
  // 26 letters and 6 digits: exactly the 32 bytes of the field.
  const std::string k32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  struct Case {
    std::string text;
    std::string stored; // the field's bytes up to its first zero
  };
  const Case cases[] = {{"", ""},
                        {"m/s", "m/s"},
                        {k32, k32},                 // fills the field, no terminator
                        {k32 + "6789", k32},        // cut to 32 bytes
                        {"a\xC3\xA9", "a\xC3\xA9"}, // bytes, not characters
                        {std::string("ab\0cd", 5), "ab"}};
  for (const auto& c : cases) {
    const auto field = text_field<32>(c.text);
    EXPECT_EQ(field_bytes(field), c.stored) << c.text;
  }
}

} // namespace
} // namespace gridlune::telemetry_layout

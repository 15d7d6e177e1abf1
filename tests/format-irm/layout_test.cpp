/*
 * Pins down the bytes that the layout functions produce and the texts of IrmError. The empty
 * header is compared with literal bytes, the filled one is read back through
 * testkit::check_segment, and a record is picked apart field by field. The fixed-width text helper
 * runs as a parameterised test with texts shorter than, equal to and longer than their field. The
 * tests share no mutable state, so their order does not matter.
 */
#include "format_irm/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format_irm/error.hpp"
#include "gridlune/testkit/irm_check.hpp"

namespace gridlune::format_irm {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(IrmHeader, AnEmptyLayoutIs26Bytes) {
  const IrmLayout layout{{}, {}, 2, 60};
  // The fields after the four magic bytes are little-endian: version 1, the header length 0x1A =
  // 26 at offset 6, ver 2 at offset 10 and tick rate 60 at offset 14. The last eight bytes stay
  // zero because there are no variables and no session info.
  const Bytes expected = {'I', 'R', 'M', 'E', 0x01, 0x00, 0x1A, 0, 0, 0, 2, 0, 0,
                          0,   60,  0,   0,   0,    0,    0,    0, 0, 0, 0, 0, 0};
  EXPECT_EQ(write_irm_header(layout), expected);
}

TEST(IrmHeader, VariablesAndSessionInfoFollowInOrder) {
  IrmLayout layout;
  layout.ver = 2;
  layout.tick_rate = 60;
  layout.var_headers = {{"Speed", "GPS vehicle speed", "m/s", 4, 12, 1, false},
                        {"CarIdxLap", "Laps", "", 2, 16, 64, true}};
  layout.session_info.assign(100, 'x');
  const Bytes h = write_irm_header(layout);
  // 26 fixed bytes + 2 × 144 for the variables + 100 of session info = 414. This is asserted, not
  // just expected, because h[314] is read further down.
  ASSERT_EQ(h.size(), 414u);
  const auto checked = testkit::check_segment(h);
  ASSERT_EQ(checked.problem, "");
  EXPECT_EQ(checked.header_len, 414u);
  ASSERT_EQ(checked.vars.size(), 2u);
  EXPECT_EQ(checked.vars[1].name, "CarIdxLap");
  EXPECT_EQ(checked.vars[1].count, 64u);
  EXPECT_EQ(checked.vars[1].count_as_time, 1);
  EXPECT_EQ(checked.vars[0].offset, 12u);
  EXPECT_EQ(h[314], 'x') << "the session info starts at 26 + 2 × 144";
  EXPECT_EQ(checked.session_info, layout.session_info);
}

struct TextCase {
  // Becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::string text;
  std::size_t width;
  Bytes expected;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failure would print
// the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class FixedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(FixedText, IsCutOrPaddedByBytes) {
  Bytes out;
  put_fixed_text(out, GetParam().text, GetParam().width);
  EXPECT_EQ(out, GetParam().expected);
}

Bytes text_bytes(const std::string& s, std::size_t zeros = 0) {
  Bytes b(s.begin(), s.end());
  b.insert(b.end(), zeros, 0);
  return b;
}

// 26 letters and 6 digits, exactly the width of the field, so no padding byte follows it.
const std::string k32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

INSTANTIATE_TEST_SUITE_P(
    Fields, FixedText,
    ::testing::Values(TextCase{"ShortUnit", "m/s", 32, text_bytes("m/s", 29)},
                      TextCase{"Exactly32", k32, 32, text_bytes(k32)},
                      TextCase{"FortyBytesKeepTheFirst32", k32 + "TOOLONG!", 32, text_bytes(k32)},
                      // "é" is two bytes; a cut may fall inside it.
                      TextCase{"CutInsideACharacter", "abc\xc3\xa9", 4, text_bytes("abc\xc3")},
                      TextCase{"Empty", "", 4, Bytes(4, 0)}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(IrmRecord, HeaderFieldsThenThePayload) {
  // The eight bytes of the sequence number all differ, so a wrong byte order cannot go unnoticed.
  const CapturedFrame f{{1, 2, 3}, 0x0102030405060708ull, 1700000000123ull, 4242};
  const Bytes r = encode_frame_record(f);
  ASSERT_EQ(r.size(), 27u);
  EXPECT_EQ(testkit::le(&r[0], 8), 0x0102030405060708ull);
  EXPECT_EQ(testkit::le(&r[8], 8), 1700000000123ull);
  EXPECT_EQ(testkit::le(&r[16], 4), 4242u);
  EXPECT_EQ(testkit::le(&r[20], 4), 3u);
  EXPECT_EQ((Bytes(r.begin() + 24, r.end())), (Bytes{1, 2, 3}));
  // An empty payload still gives the 24 header bytes, with no padding after them.
  EXPECT_EQ(encode_frame_record(CapturedFrame{{}, 1, 2, 3}).size(), 24u);
}

TEST(IrmError, DisplayTexts) {
  struct Case {
    IrmError error;
    const char* text;
  };
  const Case cases[] = {
      {IrmError::io("No space left on device (os error 28)"),
       "io: No space left on device (os error 28)"},
      {IrmError::bad_magic(), "not an IRME file (bad magic)"},
      {IrmError::unsupported_version(7), "unsupported format version 7"},
      {IrmError::truncated(), "truncated data"},
      {IrmError::invalid_header("writer not open"), "invalid header: writer not open"},
      {{IrmError::Kind::MergeEmptyInput, {}, 0, 0}, "merge: empty input list"},
      {{IrmError::Kind::MergeOutputOverlapsInput, "a.irm", 0, 0},
       "merge: output path overlaps input: a.irm"},
      {{IrmError::Kind::MergeTickRateMismatch, "b.irm", 60, 360},
       "merge: tick_rate mismatch in b.irm: 60 vs 360"},
      {{IrmError::Kind::MergeVarHeadersMismatch, "c.irm", 0, 0},
       "merge: var_headers mismatch in c.irm"},
      {{IrmError::Kind::MergeSeqRegression, "d.irm", 5, 9},
       "merge: frame seq regression in d.irm: 5 after 9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.to_string(), c.text);
}

} // namespace
} // namespace gridlune::format_irm

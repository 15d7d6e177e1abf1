/*
 * Checks how typed values are read from a raw telemetry frame through its variable headers:
 * conversions, layout and bounds errors, name lookup, and the byte form of the headers themselves.
 * The read tests pair a small VarList with a byte buffer in a FrameView, which takes the list by
 * address, so the list has to outlive the view. Conversions, faults and name matches are
 * table-driven, and each case's name serves both as the test's name and as its printed form.
 */
#include "irsdk/frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "irsdk/layout.hpp"

namespace gridlune::irsdk {
namespace {

using namespace telemetry_layout;

// One variable of `type` at offset 0 holding `bytes`, in a frame of `frame_len` bytes.
struct OneVar {
  VarList vars;
  std::vector<std::uint8_t> frame;
  // The byte count is not checked against the type, so the caller supplies as many bytes as the
  // type needs: one for kChar, four for kInt.
  OneVar(std::int32_t type, std::vector<std::uint8_t> bytes, std::int32_t count = 1)
      : vars(std::vector{IrsdkVarHeader::make("V", type, 0, count)}), frame(std::move(bytes)) {}
  // The view refers to this object's list, so it may be used only while the object lives.
  FrameView view() const { return {frame, &vars}; }
};

// Copies the value's bytes in the host's own order, so T has to be trivially copyable. memcpy also
// works where a pointer cast would break the aliasing rules.
template <class T> std::vector<std::uint8_t> bytes_of(T v) {
  std::vector<std::uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

struct ConversionCase {
  const char* name;
  std::int32_t type;
  std::vector<std::uint8_t> bytes;
  std::int32_t as_int;
  bool as_bool;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type.
void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.name;
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, IntAndBool) {
  const auto& c = GetParam();
  const OneVar v(c.type, c.bytes);
  EXPECT_EQ(get_int(v.view(), "V"), c.as_int);
  EXPECT_EQ(get_bool(v.view(), "V"), c.as_bool);
}

const float kNanF = std::numeric_limits<float>::quiet_NaN();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Floating values truncate towards zero, clamp to the 32-bit range, and turn NaN into 0. As a
// bool, an integer is true when it is not zero, but a floating value only from 1 upwards. The bool
// can therefore not be derived from the int: -2.7 reads as -2 and yet as false. The smallest int
// is written as a subtraction because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Types, Conversion,
    ::testing::Values(
        ConversionCase{"CharIsSigned", kChar, {0xff}, -1, true},
        ConversionCase{"CharZero", kChar, {0}, 0, false},
        ConversionCase{"BoolIsTheUnsignedByte", kBool, {0xfe}, 254, true},
        ConversionCase{"BoolFalse", kBool, {0}, 0, false},
        ConversionCase{"Int", kInt, bytes_of<std::int32_t>(-7), -7, true},
        ConversionCase{"BitFieldAsStored", kBitField, bytes_of<std::uint32_t>(0xffffffffu), -1,
                       true},
        ConversionCase{"FloatTruncates", kFloat, bytes_of(-2.7f), -2, false},
        ConversionCase{"FloatAboveRange", kFloat, bytes_of(3.0e9f), 2147483647, true},
        ConversionCase{"FloatBelowRange", kFloat, bytes_of(-3.0e9f), -2147483647 - 1, false},
        ConversionCase{"FloatNaN", kFloat, bytes_of(kNanF), 0, false},
        ConversionCase{"FloatJustBelowOneIsFalse", kFloat, bytes_of(0.99f), 0, false},
        ConversionCase{"FloatOneIsTrue", kFloat, bytes_of(1.0f), 1, true},
        ConversionCase{"DoubleTruncates", kDouble, bytes_of(2.9), 2, true},
        ConversionCase{"DoubleHalfIsFalse", kDouble, bytes_of(0.5), 0, false},
        ConversionCase{"DoubleAboveRange", kDouble, bytes_of(1e20), 2147483647, true},
        ConversionCase{"DoubleBelowRange", kDouble, bytes_of(-1e20), -2147483647 - 1, false},
        ConversionCase{"DoubleNaN", kDouble, bytes_of(kNan), 0, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(TypedRead, ValuesAsStoredAndArrayEntries) {
  std::vector<std::uint8_t> frame(16, 0);
  const std::int32_t laps[3] = {4, 5, 6};
  // The laps start behind the four bytes of Flags, so entry 2 lies at 4 + 2 * 4 = 12 and ends
  // exactly with the 16-byte frame.
  std::memcpy(frame.data() + 4, laps, sizeof laps);
  const VarList vars(std::vector{IrsdkVarHeader::make("Flags", kBitField, 0),
                                 IrsdkVarHeader::make("CarIdxLap", kInt, 4, 3)});
  frame[0] = 0xff;
  frame[1] = 0xff;
  frame[2] = 0xff;
  frame[3] = 0xff;
  const FrameView view{frame, &vars};
  // The bit field keeps its unsigned type here, while get_int turns the same four bytes into -1 in
  // the conversion cases.
  EXPECT_EQ(get_value(view, "Flags"), VarValue(std::uint32_t{0xffffffffu}));
  EXPECT_EQ(get_int(view, "CarIdxLap", 2), 6);
  EXPECT_EQ(value_as_double(*get_value(view, "CarIdxLap", 1)), 5.0);
}

struct FaultCase {
  const char* name;
  IrsdkVarHeader header;
  std::size_t frame_len;
  // Position in the variable list, whereas entry picks one element of that variable's array.
  std::size_t index;
  std::uint32_t entry;
  const char* text;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ReadFault, GivesItsText) {
  const auto& c = GetParam();
  const VarList vars(std::vector{c.header});
  const std::vector<std::uint8_t> frame(c.frame_len, 0);
  const FrameView view{frame, &vars};
  const auto got = get_int_at(view, c.index, c.entry);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), c.text);
  // The bool reader has to report the same text, so a fault does not depend on the type asked for.
  EXPECT_EQ(get_bool_at(view, c.index, c.entry).error().to_string(), c.text);
}

// The bytes needed reach to the end of the requested entry: a double array at offset 4 needs 4 + 2
// * 8 = 20 bytes for entry 1. Entries count from 0, so entry 3 of 3 is already outside.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFault,
    ::testing::Values(
        FaultCase{"IndexPastTheList", IrsdkVarHeader::make("A", kInt, 0), 8, 9, 0,
                  "variable index 9 out of bounds (len 1)"},
        FaultCase{"NegativeOffset", IrsdkVarHeader::make("A", kInt, -4), 8, 0, 0,
                  "invalid layout: 负变量偏移"},
        FaultCase{"NegativeCount", IrsdkVarHeader::make("A", kInt, 0, -1), 8, 0, 0,
                  "invalid layout: 负数组长度"},
        FaultCase{"EntryEqualToCount", IrsdkVarHeader::make("A", kInt, 0, 3), 64, 0, 3,
                  "array entry 3 out of bounds (count 3)"},
        FaultCase{"UndefinedType", IrsdkVarHeader::make("A", 7, 0), 8, 0, 0,
                  "invalid layout: 未定义变量类型"},
        FaultCase{"ElementPastTheFrame", IrsdkVarHeader::make("A", kDouble, 4, 2), 16, 0, 1,
                  "frame buffer too short: need 20 bytes, have 16"},
        // Offsets near the top of i32 are computed in 64 bits, never wrapping into range.
        FaultCase{"HugeOffset", IrsdkVarHeader::make("A", kDouble, 2147483647, 1), 16, 0, 0,
                  "frame buffer too short: need 2147483655 bytes, have 16"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(TypedRead, AMissingNameCarriesTheName) {
  // The four bytes are enough for an int, so the missing name is the only thing that can fail.
  const OneVar v(kInt, std::vector<std::uint8_t>(4));
  EXPECT_EQ(get_int(v.view(), "Nope").error().to_string(), "variable not found: Nope");
  EXPECT_EQ(get_bool(v.view(), "Nope").error(), IrsdkError::var_not_found("Nope"));
}

struct NameCase {
  const char* name;
  std::string stored;
  std::string requested;
  bool found;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class NameMatch : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameMatch, ByTheWhole32ByteField) {
  const auto& c = GetParam();
  // Another variable comes first, so a match has to give index 1 and cannot be confused with a
  // default of 0.
  const VarList vars(
      std::vector{IrsdkVarHeader::make("Other", kInt, 0), IrsdkVarHeader::make(c.stored, kInt, 4)});
  const auto found = vars.find(c.requested);
  EXPECT_EQ(found.has_value(), c.found);
  if (c.found) {
    EXPECT_EQ(*found, 1u);
  }
  EXPECT_EQ(vars.find(c.requested), found) << "a second lookup answers the same";
}

// 26 letters and 6 digits make exactly 32 bytes, which fill the name field and leave no room for a
// terminating zero.
const std::string k32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

// A request is compared by its first 32 bytes, so k32 with eight more bytes still matches, while
// an X in front shifts those 32 and does not. A shorter stored name has to match in full, since
// the zero after it belongs to the field as well.
INSTANTIATE_TEST_SUITE_P(
    Names, NameMatch,
    ::testing::Values(NameCase{"Exact", "Speed", "Speed", true},
                      NameCase{"CaseMatters", "Speed", "speed", false},
                      NameCase{"PrefixIsNotEnough", "Speed", "Spee", false},
                      NameCase{"LongerRequestNeverMatchesShortName", "Speed", "Speed2", false},
                      NameCase{"FullFieldWithoutTerminator", k32, k32, true},
                      NameCase{"FortyBytesMatchAFullField", k32, k32 + "_EXTRA__", true},
                      NameCase{"FortyBytesDifferingInTheFirst32", k32, "X" + k32 + "_EXTRA_",
                               false}),
    [](const auto& tc) { return std::string(tc.param.name); });

// What the inspector lists of a variable: a header's count is cut to what the frame can hold,
// so a hostile count (0x7FFFFFFF) is never walked entry by entry.
TEST(ListedEntries, AreTheCountCutToWhatTheFrameHolds) {
  struct Case {
    const char* name;
    std::int32_t type;
    std::int32_t offset;
    std::int32_t count;
    std::size_t frame_len;
    std::int64_t listed;
  };
  // The huge count is cut to (614,400 - 16) / 8 = 76,798 doubles. A scalar past the frame is still
  // listed once, whereas an array that starts past the frame lists nothing. Faulty headers give 0
  // rather than an error.
  const Case cases[] = {
      {"a scalar", kFloat, 0, 1, 8, 1},
      {"a scalar past the frame (its error is listed)", kFloat, 8, 1, 8, 1},
      {"an array that fits", kInt, 4, 64, 4 + 256, 64},
      {"a huge count", kDouble, 16, 0x7FFFFFFF, 600 * 1024, (600 * 1024 - 16) / 8},
      {"an array past the frame", kInt, 64, 4, 32, 0},
      {"no entries", kInt, 0, 0, 32, 0},
      {"a negative count", kInt, 0, -5, 32, 0},
      {"a negative offset", kInt, -4, 4, 32, 0},
      {"an undefined type", 9, 0, 4, 32, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VarList vars(std::vector{IrsdkVarHeader::make("V", c.type, c.offset, c.count)});
    const std::vector<std::uint8_t> frame(c.frame_len);
    EXPECT_EQ(listed_entries({frame, &vars}, 0), c.listed);
    EXPECT_EQ(listed_entries({frame, &vars}, 1), 0) << "no such variable";
  }
}

TEST(VarList, TheFirstOfTwoEqualNamesWinsAndMissesAreNotCached) {
  const VarList vars(
      std::vector{IrsdkVarHeader::make("Lap", kInt, 0), IrsdkVarHeader::make("Lap", kInt, 4)});
  // Both entries stay in the list, but a lookup by name gives the lower index, so the second can
  // be reached only by its index.
  EXPECT_EQ(vars.find("Lap"), 0u);
  EXPECT_EQ(vars.find("Nope"), std::nullopt);
  // Asking twice shows that the first miss leaves nothing behind that would change the answer.
  EXPECT_EQ(vars.find("Nope"), std::nullopt);
}

TEST(VarHeader, TextsStopAtTheFirstZeroAndReplaceInvalidUtf8) {
  // The byte 0xff cannot occur in UTF-8, so the description shows the replacement character
  // U+FFFD, which is EF BF BD in bytes. The name takes up its whole field and has to end at the
  // field's edge without a zero.
  IrsdkVarHeader h = IrsdkVarHeader::make(k32, kFloat, 8, 1, "Desc\xff", "m/s");
  EXPECT_EQ(h.name(), k32);
  EXPECT_EQ(h.description(), "Desc\xef\xbf\xbd");
  EXPECT_EQ(h.unit(), "m/s");
  std::array<std::uint8_t, 144> raw{};
  encode_var_header(h, raw);
  EXPECT_EQ(raw[12], 0);
  // Encoding and decoding have to give back an equal header, including the full-length name and
  // the invalid byte.
  EXPECT_EQ(decode_var_header(raw), h);
  // A 40-byte name is cut to its field.
  EXPECT_EQ(IrsdkVarHeader::make(k32 + "ABCDEFGH", kInt, 0).name(), k32);
}

TEST(VarList, ParseStopsAtATruncatedRecord) {
  // Room for two records of 144 bytes and part of a third. A count of 2 parses and ignores the
  // rest; a count of 3 needs 432 bytes where there are 388, and then the whole parse fails instead
  // of returning the two complete records.
  std::vector<std::uint8_t> bytes(144 * 2 + 100);
  encode_var_header(IrsdkVarHeader::make("A", kInt, 0), std::span(bytes).first<144>());
  encode_var_header(IrsdkVarHeader::make("B", kInt, 4), std::span(bytes).subspan(144).first<144>());
  const auto two = VarList::parse(bytes, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[1].name(), "B");
  const auto three = VarList::parse(bytes, 3);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().to_string(), "truncated varHeader record");
}

} // namespace
} // namespace gridlune::irsdk

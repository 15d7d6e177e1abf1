/*
 * Runs each text through the strict, lenient and form modes of percent decoding and compares the
 * three results side by side. Strict gives nothing for a malformed escape or a decoded zero byte,
 * while the other two keep a malformed escape as it stands. The hex digit lookup is tested
 * separately.
 */
#include "gridlune/support/percent_decoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace gridlune::support {
namespace {

using namespace std::string_view_literals;
using Result = std::optional<std::string_view>;

struct DecodeCase {
  const char* name;
  std::string_view text;
  // What each mode gives; nothing where it refuses the text.
  Result strict, lenient, form;
};

// In `%%41` the first percent sign is followed by `%4`, not two hex digits, so it stays, and
// decoding resumes at the next character, where `%41` gives `A`. The `sv` suffix keeps the text
// after a zero byte.
const DecodeCase kDecodeCases[] = {
    {"Plain", "abc/def", "abc/def", "abc/def", "abc/def"},
    {"EscapesEitherCase", "%2f%2F%41", "//A", "//A", "//A"},
    {"EscapeAtTheEnd", "a%20", "a ", "a ", "a "},
    {"PlusIsASpaceInFormsOnly", "a+b%2B", "a+b+", "a+b+", "a b+"},
    {"NonHexDigit", "a%4gb", std::nullopt, "a%4gb", "a%4gb"},
    {"OneDigitAtTheEnd", "a%4", std::nullopt, "a%4", "a%4"},
    {"PercentAlone", "%", std::nullopt, "%", "%"},
    {"PercentBeforeAnEscape", "%%41", std::nullopt, "%A", "%A"},
    {"NulIsRefusedWhenStrict", "a%00b", std::nullopt, "a\0b"sv, "a\0b"sv},
    {"HighBytesPassThrough", "%E4%B8%AD", "\xE4\xB8\xAD", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    {"Empty", "", "", "", ""},
};

class PercentDecodeCases : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecodeCases, EachMode) {
  const DecodeCase& c = GetParam();
  // The view points into the string held by `r`, so the decoded results are kept in named
  // variables until they are compared. An empty string remains a value, distinct from a refusal.
  const auto as_result = [](const std::optional<std::string>& r) -> Result {
    return r ? Result(*r) : std::nullopt;
  };
  const auto strict = percent_decode(c.text, PercentDecoding::Strict);
  const auto lenient = percent_decode(c.text, PercentDecoding::Lenient);
  const auto form = percent_decode(c.text, PercentDecoding::Form);
  EXPECT_EQ(as_result(strict), c.strict);
  EXPECT_EQ(as_result(lenient), c.lenient);
  EXPECT_EQ(as_result(form), c.form);
}

// GoogleTest needs each case name to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Texts, PercentDecodeCases, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HexDigitValue, DigitsOfBothCasesAndNothingElse) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  // These are mostly the direct neighbours of the digit and letter ranges. `\xff` is negative
  // where char is signed.
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'})
    EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
}

} // namespace
} // namespace gridlune::support

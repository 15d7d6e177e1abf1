// The writers: float form, string escaping, compact and indented layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gridlune/records/codec.hpp"
#include "gridlune/records/float_form.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"
#include "test_records.hpp"

namespace gridlune::records {
namespace {

using test::Mood;
using test::One;
using test::Outer;
using test::Pair;
using test::Patch;

// Plain notation runs from 0.00001 up to 1e15 and keeps a `.0` on whole numbers; 1e16 and 1e-6
// already take an exponent, without `.0`. The digits are the shortest that identify the double, so
// 0.1f widened to double shows the float's error. JSON has no NaN or infinity, hence null.
TEST(FloatForm, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {10.0, "10.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {12.25, "12.25"},
      {1234567890123456.7, "1234567890123456.8"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {2097152.0, "2097152.0"},
      {5e-324, "5e-324"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(float_form(c.value), c.text) << c.text;
}

// Shortening the digits must not change the value. 9007199254740993 is 2^53 + 1, which no double
// holds, so that literal is already rounded to 9007199254740992 before float_form sees it.
// 4.9e-324 is the smallest positive double.
TEST(FloatForm, ReadsBackToTheSameValue) {
  for (const double v : {0.1, 1.0 / 3, 2.0 / 3 * 1e-5, 6.02214076e23, 4.9e-324, 123.456e-300,
                         9007199254740993.0, 1e22, 0.3}) {
    const auto text = float_form(v);
    auto back = parse_value(text);
    ASSERT_TRUE(back.has_value()) << text;
    // The comparison is exact on purpose: a tolerance would hide a lost last digit.
    EXPECT_EQ(back->as_float(), v) << text;
  }
}

TEST(Escaping, Strings) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"C:\\Users\\a\\telemetry\\x.ibt", R"("C:\\Users\\a\\telemetry\\x.ibt")"},
      {"a\tb", R"("a\tb")"},
      {std::string("\x1f", 1), R"("\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\b\f\n\r\"", R"("\b\f\n\r\"")"},
      {"\x0b", R"("\u000b")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"赛道·圈", "\"赛道·圈\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD, so that the text always reads back.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    // The output includes the surrounding quotes, which is why it can be parsed as a complete JSON
    // value below.
    append_escaped(out, c.in);
    EXPECT_EQ(out, c.out);
    // Only parsing is checked, not equality with the input: bytes replaced by U+FFFD cannot be
    // recovered.
    auto back = parse_value(out);
    ASSERT_TRUE(back.has_value()) << out;
  }
}

TEST(Layouts, Compact) {
  Outer o{"n", Pair{"x", 1}, {{"y", 2}, {"z", 3}}};
  EXPECT_EQ(*to_json(o),
            R"({"name":"n","pair":{"a":"x","b":1},"list":[{"a":"y","b":2},{"a":"z","b":3}]})");
  // Outer writes its empty optional as null, whereas Patch leaves out the key of an absent member.
  EXPECT_EQ(*to_json(Outer{}), R"({"name":"","pair":null,"list":[]})");
  EXPECT_EQ(*to_json(Patch{}), "{}");
  EXPECT_EQ(*to_json(Patch{true, 7, Mood::Exit}), R"({"flag":true,"limit":7,"mood":"exit"})");
  EXPECT_EQ(*to_json(Patch{std::nullopt, 7, std::nullopt}), R"({"limit":7})");
}

// Each level is indented by two spaces. An empty record stays `{}` on one line.
TEST(Layouts, Indented) {
  EXPECT_EQ(*to_json_indented(Patch{}), "{}");
  EXPECT_EQ(*to_json_indented(Patch{std::nullopt, std::nullopt, Mood::Hide}),
            "{\n  \"mood\": \"hide\"\n}");
  // The size counts out as 2 for the brace and line break, 2 spaces, 6 for the quoted key, 2 for
  // colon and space, 6 for the quoted value, and 2 for the last line break and brace. That makes
  // 20, so no line break follows the closing brace.
  EXPECT_EQ(to_json_indented(Patch{std::nullopt, std::nullopt, Mood::Hide})->size(), 20u);
  EXPECT_EQ(*to_json_indented(One<Pair>{{"x", 1}}),
            "{\n  \"v\": {\n    \"a\": \"x\",\n    \"b\": 1\n  }\n}");
  EXPECT_EQ(*to_json_indented(One<std::optional<Pair>>{}), "{\n  \"v\": null\n}");
}

TEST(Layouts, PathsWithoutUtf8FailTheWriter) {
  EXPECT_EQ(*to_json(One<std::filesystem::path>{"C:\\a\\b.irm"}), R"({"v":"C:\\a\\b.irm"})");
  // No UTF-8 form: a byte that is not UTF-8 (Linux), an unpaired surrogate (Windows).
#ifdef _WIN32
  const std::filesystem::path no_utf8(std::wstring(L"/tmp/") + wchar_t(0xD800) + L".irm");
#else
  // The byte 0xFF occurs nowhere in valid UTF-8, and a path on this branch takes its bytes
  // unconverted.
  const std::filesystem::path no_utf8(std::string("/tmp/\xFF.irm"));
#endif
  // The writer reports the path as an error, unlike string escaping, which substitutes U+FFFD. A
  // substituted path would name a different file.
  auto bad = to_json(One<std::filesystem::path>{no_utf8});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

TEST(Layouts, FreeFormValuesAndBytes) {
  auto v = parse_value(R"({"z":[1,-2,3.5,"s",null,true],"a":{}})");
  ASSERT_TRUE(v.has_value());
  // Keys come out sorted, `a` before `z`, whatever their order in the text, while array elements
  // keep their places. Integers stay integers: 1 does not become 1.0.
  EXPECT_EQ(to_compact(*v), R"({"a":{},"z":[1,-2,3.5,"s",null,true]})");
  // Bytes are written as an array of decimal numbers, not as a string, so 0 and 255 need no
  // escaping.
  EXPECT_EQ(*to_json(One<std::vector<std::uint8_t>>{{73, 66, 84, 0, 255, 10}}),
            R"({"v":[73,66,84,0,255,10]})");
  EXPECT_EQ(*to_json(One<std::vector<std::uint8_t>>{}), R"({"v":[]})");
}

} // namespace
} // namespace gridlune::records

// The text reader: syntax faults with their positions, typed faults, keys and array forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gridlune/records/codec.hpp"
#include "gridlune/records/text_reader.hpp"
#include "test_records.hpp"

namespace gridlune::records {
namespace {

using test::Channel;
using test::Mood;
using test::One;
using test::Outer;
using test::Pair;
using test::Patch;
using test::Solo;

// Gives the full text of the fault, or the fixed text `<no error>` on success, so one table can
// hold passing and failing rows and compare each with a single string. The value read is dropped;
// a test that needs it calls `read_json` itself.
template <class T> std::string error_of(std::string_view text) {
  auto r = read_json<T>(text);
  return r ? std::string("<no error>") : r.error().text();
}

// The same for a free value: there is no record type to satisfy, so a wrong member type or a
// missing key cannot hide the syntax fault under test.
std::string value_error(std::string_view text) {
  auto r = parse_value(text);
  return r ? std::string("<no error>") : r.error().text();
}

// Both members are C strings, so a text ends at its first NUL byte and a row cannot hold one
// inside its input. `error` is the whole message with its position, so a change of wording or of
// column fails the row.
struct SyntaxCase {
  const char* text;
  const char* error;
};

// Every syntax fault of the table, read as a free value, at the first fault in text order.
TEST(TextReaderSyntax, FaultsAndPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[1,x]", "expected value at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"[fals]", "expected ident at line 1 column 6"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"[.5]", "expected value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e99999]", "number out of range at line 1 column 11"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                   "column 0"},
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"{\n  \"a\": trux\n}", "expected ident at line 2 column 11"},
      {"[\n1,\n\n  ]", "trailing comma at line 4 column 3"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(value_error(c.text), c.error) << c.text;
}

TEST(TextReaderSyntax, NestingLimitIs127Levels) {
  // The n-th opening bracket stands in column n, so the column in the error is also the level that
  // was refused.
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_value(nested(127)).has_value());
  EXPECT_EQ(value_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  // The limit is reached at the 128th bracket, long before the missing closing brackets matter.
  // Without it, the depth of nesting would be set by the input alone.
  EXPECT_EQ(value_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
  // The record itself counts as the first level.
  std::string deep =
      "{\"name\":\"n\",\"list\":[],\"x\":" + std::string(126, '[') + std::string(126, ']') + "}";
  // `x` is no member of `Outer`, so this also shows that a skipped value counts its levels: 1 for
  // the record and 126 for the arrays make 127.
  EXPECT_TRUE(read_json<Outer>(deep).has_value());
  deep = "{\"name\":\"n\",\"list\":[],\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  // The text before the arrays is 26 bytes long. The 127th bracket would open level 128 and stands
  // in column 26 + 127 = 153.
  EXPECT_EQ(error_of<Outer>(deep), "recursion limit exceeded at line 1 column 153");
}

TEST(TextReaderSyntax, ValidStringsAndEscapes) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4e2d")", "A\xC3\xA9\xE4\xB8\xAD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"\xE4\xB8\xAD\xE6\x96\x87\"", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"\"\x7F\"", "\x7F"},
  };
  for (const auto& c : cases) {
    auto v = parse_value(c.text);
    // ASSERT is needed here because the next line reads through `v`. It also ends the whole test,
    // so later rows do not run after a failure.
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->as_string(), c.value) << c.text;
  }
}

TEST(TextReaderSyntax, NumbersKeepTheirKind) {
  EXPECT_EQ(*parse_value("0"), Value::number(std::uint64_t{0}));
  // The largest unsigned and the smallest signed value mark the ends of the integer kinds; one
  // step past either end, the same plain digits read as a float instead of failing.
  EXPECT_EQ(*parse_value("18446744073709551615"), Value::number(UINT64_MAX));
  EXPECT_EQ(*parse_value("-9223372036854775808"), Value::number(INT64_MIN));
  EXPECT_EQ(*parse_value("-1"), Value::number(std::int64_t{-1}));
  EXPECT_EQ(*parse_value("18446744073709551616"), Value::number(18446744073709551616.0));
  EXPECT_EQ(*parse_value("-9223372036854775809"), Value::number(-9223372036854775809.0));
  // An exponent makes a float even when the value is whole, which is why a `std::uint8_t` member
  // refuses `1e2` as a floating point `100.0`.
  EXPECT_EQ(*parse_value("1E2"), Value::number(100.0));
  // Too small a number rounds to zero without a fault, while too large a one, such as `1e400`, is
  // out of range.
  EXPECT_EQ(*parse_value("1e-400"), Value::number(0.0));
  EXPECT_EQ(*parse_value("0.1"), Value::number(0.1));
  // The 30 digits do not fit in 64 bits, so this checks that the digits and the exponent still
  // combine to the same double as the literal.
  EXPECT_EQ(*parse_value("123456789012345678901234567890e-10"),
            Value::number(12345678901234567890.1234567890));
  // "-0" has no negative integer value: it reads as the float -0.0.
  const auto neg_zero = parse_value("-0");
  // The kind is settled first because `as_float` below is meant for a float. The sign then needs
  // `signbit`, since -0.0 == 0.0 holds and a plain comparison would miss a lost sign.
  ASSERT_EQ(neg_zero->kind(), Value::Kind::Float);
  EXPECT_TRUE(std::signbit(neg_zero->as_float()));
}

TEST(TextReaderSyntax, ParsedObjectsSortKeysAndKeepTheLastDuplicate) {
  // The last key is written with an escape and decodes to `aa`. Sorted by its raw text it would
  // come first, as a backslash is below `a`; its place after `a` shows that keys are decoded
  // before they are ordered.
  auto v = parse_value(R"({"b":1,"a":2,"b":3,"\u0061a":4})");
  ASSERT_TRUE(v.has_value());
  std::string keys;
  for (const auto& [k, val] : v->as_object())
    keys += k + ",";
  // The comma after each key makes one string check order, spelling and count together: four
  // members were written, three remain.
  EXPECT_EQ(keys, "a,aa,b,");
  EXPECT_EQ(v->find("b")->as_unsigned(), 3u);
}

// `read` points to one instance of `one<T>`. All instances share this signature whatever `T` is,
// so rows for different member types fit in one table.
struct TypedCase {
  std::string (*read)(std::string_view);
  const char* text;
  const char* error;
};

// The prefix `{"v":` takes 5 bytes, so a value of n bytes ends at column 5 + n: `256` at 8, `null`
// at 9. An array or object of the wrong type is refused at column 5, plus any spaces before it.
template <class T> std::string one(std::string_view text) {
  return error_of<One<T>>(text);
}

// Typed faults of each member kind, at the end of the offending value (or just before an
// array or object, which is not read).
TEST(TextReaderTyped, FaultsAndPositions) {
  // A whole number outside the member's range is an invalid value, while a number of another kind
  // is an invalid type, so `256` and `1e2` fail differently for u8. A missing field shows only at
  // the closing brace: `{"a":"x"}` has 9 bytes, hence column 14. The control character row holds a
  // real tab inside its raw string; an editor that turns tabs into spaces would make that text
  // valid.
  const TypedCase cases[] = {
      {one<bool>, R"({"v":1})", "invalid type: integer `1`, expected a boolean at line 1 column 6"},
      {one<bool>, R"({"v":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 11"},
      {one<bool>, R"({"v":null})", "invalid type: null, expected a boolean at line 1 column 9"},
      {one<std::uint8_t>, R"({"v":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 8"},
      {one<std::uint8_t>, R"({"v":-1})",
       "invalid value: integer `-1`, expected u8 at line 1 column 7"},
      {one<std::uint8_t>, R"({"v":true})",
       "invalid type: boolean `true`, expected u8 at line 1 column 9"},
      {one<std::uint8_t>, R"({"v":1e2})",
       "invalid type: floating point `100.0`, expected u8 at line 1 column 8"},
      {one<std::uint8_t>, R"({"v":[1]})", "invalid type: sequence, expected u8 at line 1 column 5"},
      {one<std::uint8_t>, R"({"v": {}})", "invalid type: map, expected u8 at line 1 column 6"},
      {one<std::uint32_t>, R"({"v":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {one<std::uint64_t>, R"({"v":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 25"},
      {one<std::uint64_t>, R"({"v":2097152.0})",
       "invalid type: floating point `2097152.0`, expected u64 at line 1 column 14"},
      // Columns count bytes, not characters.
      {one<std::uint64_t>, "{\"v\":\"\xE4\xB8\xAD\"}",
       "invalid type: string \"\xE4\xB8\xAD\", expected u64 at line 1 column 10"},
      {one<std::uint64_t>, R"({"v":"12"})",
       "invalid type: string \"12\", expected u64 at line 1 column 9"},
      {one<std::int32_t>, R"({"v":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 15"},
      {one<std::int32_t>, R"({"v":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 16"},
      {one<std::int32_t>, R"({"v":3.0})",
       "invalid type: floating point `3.0`, expected i32 at line 1 column 8"},
      {one<std::int32_t>, R"({"v":-0})",
       "invalid type: floating point `-0.0`, expected i32 at line 1 column 7"},
      {one<std::int64_t>, R"({"v":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 25"},
      {one<double>, R"({"v":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 8"},
      {one<double>, R"({"v":false})",
       "invalid type: boolean `false`, expected f64 at line 1 column 10"},
      {one<double>, R"({"v":1e999})", "number out of range at line 1 column 10"},
      {one<std::string>, R"({"v":1})",
       "invalid type: integer `1`, expected a string at line 1 column 6"},
      {one<std::string>, R"({"v":null})",
       "invalid type: null, expected a string at line 1 column 9"},
      {one<std::string>, R"({"v":"a\"\\	"})",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {one<std::optional<std::string>>, R"({"v":nul})", "expected ident at line 1 column 9"},
      {one<std::optional<std::string>>, R"({"v":2})",
       "invalid type: integer `2`, expected a string at line 1 column 6"},
      {one<std::filesystem::path>, R"({"v":1})",
       "invalid type: integer `1`, expected path string at line 1 column 6"},
      {one<std::vector<std::uint32_t>>, R"({"v":5})",
       "invalid type: integer `5`, expected a sequence at line 1 column 6"},
      {one<std::vector<std::uint32_t>>, R"({"v":null})",
       "invalid type: null, expected a sequence at line 1 column 9"},
      {one<std::vector<std::uint32_t>>, R"({"v":[1,-2]})",
       "invalid value: integer `-2`, expected u32 at line 1 column 10"},
      {one<std::vector<std::uint8_t>>, R"({"v":[1,256]})",
       "invalid value: integer `256`, expected u8 at line 1 column 11"},
      {one<Pair>, R"({"v":5})",
       "invalid type: integer `5`, expected struct Pair at line 1 column 6"},
      {one<Pair>, R"({"v":null})", "invalid type: null, expected struct Pair at line 1 column 9"},
      {one<Pair>, R"({"v":"s"})",
       "invalid type: string \"s\", expected struct Pair at line 1 column 8"},
      {one<Pair>, R"({"v":{"a":"x"}})", "missing field `b` at line 1 column 14"},
      {one<Pair>, R"({"v":["x"]})",
       "invalid length 1, expected struct Pair with 2 elements at line 1 column 10"},
      {one<One<bool>>, R"({"v":[]})",
       "invalid length 0, expected struct One with 1 element at line 1 column 7"},
      {one<Pair>, R"({"v":["x",1,2]})", "trailing characters at line 1 column 13"},
      {one<Pair>, R"({"v":["x",1,]})", "trailing comma at line 1 column 13"},
      {one<Pair>, R"({"v":["x",1 2]})", "trailing characters at line 1 column 13"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(TextReaderTyped, Enumerations) {
  // An enumeration is read from its exact, case-sensitive text or from an object with that text as
  // its single key and null as its value. An unknown key fails at the end of the key, before its
  // value is read. Other values give `expected value` at their first byte, so `null` fails at
  // column 6, not 9. The list of texts is worded differently for one, two and more variants, hence
  // the three enumerations.
  const TypedCase cases[] = {
      {one<Mood>, R"({"v":"Hide"})",
       "unknown variant `Hide`, expected one of `ask`, `hide`, `exit` at line 1 column 11"},
      {one<Channel>, R"({"v":"beta"})",
       "unknown variant `beta`, expected `stable` or `nightly` at line 1 column 11"},
      {one<Solo>, R"({"v":"two"})", "unknown variant `two`, expected `only` at line 1 column 10"},
      {one<Mood>, R"({"v":{"Hide":null}})",
       "unknown variant `Hide`, expected one of `ask`, `hide`, `exit` at line 1 column 12"},
      {one<Mood>, R"({"v":{"hide":true}})",
       "invalid type: boolean `true`, expected unit at line 1 column 17"},
      {one<Mood>, R"({"v":{"hide":{}}})", "invalid type: map, expected unit at line 1 column 13"},
      {one<Mood>, R"({"v":{"hide":null,"ask":null}})", "expected value at line 1 column 18"},
      {one<Mood>, R"({"v":{"hide" null}})", "expected `:` at line 1 column 14"},
      {one<Mood>, R"({"v":{}})", "expected value at line 1 column 7"},
      {one<Mood>, R"({"v":5})", "expected value at line 1 column 6"},
      {one<Mood>, R"({"v":null})", "expected value at line 1 column 6"},
      {one<Mood>, R"({"v":["hide"]})", "expected value at line 1 column 6"},
      {one<std::optional<Mood>>, R"({"v":"HIDE"})",
       "unknown variant `HIDE`, expected one of `ask`, `hide`, `exit` at line 1 column 11"},
      {one<std::optional<Mood>>, R"({"v":nil})", "expected ident at line 1 column 7"},
      {one<std::optional<Mood>>, R"({"v":1})", "expected value at line 1 column 6"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.read(c.text), c.error) << c.text;

  EXPECT_EQ(read_json<One<Mood>>(R"({"v":"exit"})")->v, Mood::Exit);
  // The object form accepts spaces around its parts, and gives the same value as the plain text
  // would.
  EXPECT_EQ(read_json<One<Mood>>(R"({"v": { "hide" : null } })")->v, Mood::Hide);
  EXPECT_EQ(read_json<One<std::optional<Mood>>>(R"({"v":null})")->v, std::nullopt);
}

TEST(TextReaderTyped, RecordStartsWithAnObjectOrArray) {
  // A scalar is read to its end and then named in the fault, so ` true` fails at column 5 with the
  // space counted. Text that starts no JSON value, a byte order mark included, is a syntax fault
  // at its first byte. After the record only whitespace may follow.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct Pair at line 1 column 4"},
      {" true", "invalid type: boolean `true`, expected struct Pair at line 1 column 5"},
      {"12", "invalid type: integer `12`, expected struct Pair at line 1 column 2"},
      {"-1.5", "invalid type: floating point `-1.5`, expected struct Pair at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
      {"<html>", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{\"a\":\"x\",\"b\":1}", "expected value at line 1 column 1"},
      {"{\"a\":\"x\",\"b\":1} x", "trailing characters at line 1 column 17"},
      {"{\"a\":\"x\",\"b\":1}\n\n", "<no error>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<Pair>(c.text), c.error) << c.text;
}

TEST(TextReaderKeys, DuplicateUnknownAndMissing) {
  // A duplicate is reported at the end of the second key, before its value is read: column 18 in
  // the third row. Unknown keys may repeat and hold anything, but their values must still be valid
  // JSON. The first fault in text order wins, so the wrong type of `b` is reported ahead of the
  // later duplicate `a`. Keys match by case, after escapes are decoded.
  const SyntaxCase cases[] = {
      {R"({"b":1})", "missing field `a` at line 1 column 7"},
      {"{\n}", "missing field `a` at line 2 column 1"},
      {R"({"a":"x","b":1,"a":"y"})", "duplicate field `a` at line 1 column 18"},
      {R"({"z":1,"a":"x","z":2,"b":1,"z":{"q":[null]}})", "<no error>"},
      {R"({"A":"x","a":"y","b":1})", "<no error>"},
      {R"({"z":tru,"a":"x","b":1})", "expected ident at line 1 column 9"},
      {R"({"z":[1,],"a":"x","b":1})", "trailing comma at line 1 column 9"},
      {R"({"a":"x","b":"1","a":5})",
       "invalid type: string \"1\", expected u32 at line 1 column 16"},
      {R"({"\u0061":"x","b":1})", "<no error>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<Pair>(c.text), c.error) << c.text;

  auto p = read_json<Pair>(R"({"A":"x","a":"y","b":1})");
  // The table shows only that this text is accepted; the value proves that `A` was skipped and not
  // stored in `a`.
  EXPECT_EQ(p->a, "y");
  // Optional members: null counts as seen, so a second occurrence fails.
  EXPECT_EQ(error_of<Patch>(R"({"flag":null,"flag":true})"),
            "duplicate field `flag` at line 1 column 19");
}

TEST(TextReaderArrays, ArrayFormAndMissingTrailingValues) {
  // Array values fill the members in the order in which the record lists its fields, so reordering
  // those fields changes what an array means.
  EXPECT_EQ(*read_json<Pair>(R"( [ "x" , 7 ] )"), (Pair{"x", 7}));
  EXPECT_EQ(error_of<Pair>(R"(["x"])"),
            "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
  EXPECT_EQ(error_of<Pair>(R"([])"),
            "invalid length 0, expected struct Pair with 2 elements at line 1 column 2");
  EXPECT_EQ(error_of<Pair>(R"(["x",1,2])"), "trailing characters at line 1 column 8");

  // A record whose missing trailing values are absent.
  EXPECT_EQ(*read_json<Patch>("[]"), Patch{});
  // `Patch` allows a short array, so members past the last value stay absent. `Pair` does not, and
  // fails above with the count it found.
  EXPECT_EQ(*read_json<Patch>("[true]"), (Patch{true, std::nullopt, std::nullopt}));
  // Only trailing values can be left out. The null holds the place of `flag`, so that 5 reaches
  // `limit`.
  EXPECT_EQ(*read_json<Patch>(R"([null,5,"hide"])"), (Patch{std::nullopt, 5, Mood::Hide}));
  // Allowing fewer values does not allow more: a fourth value for three members still fails, at
  // its first byte.
  EXPECT_EQ(error_of<Patch>(R"([null,5,"hide",1])"), "trailing characters at line 1 column 16");
  EXPECT_EQ(error_of<Patch>(R"([null,5,"hide",])"), "trailing comma at line 1 column 16");
}

TEST(TextReaderNested, OptionalRecordsAndLists) {
  // One list mixes both forms of `Pair`, and the object form gives its keys in reverse order; each
  // element chooses its form by itself.
  auto o = read_json<Outer>(R"({"name":"n","pair":null,"list":[["a",1],{"b":2,"a":"b"}]})");
  ASSERT_TRUE(o.has_value()) << o.error().text();
  EXPECT_EQ(o->pair, std::nullopt);
  EXPECT_EQ(o->list, (std::vector<Pair>{{"a", 1}, {"b", 2}}));
  // A missing optional key is no fault and equals null, even though this field is not marked
  // `omit_when_absent`.
  EXPECT_EQ(read_json<Outer>(R"({"name":"n","list":[]})")->pair, std::nullopt);
  // The list opens at column 20 and its element has 9 bytes, so the missing field is reported at
  // that element's brace, column 29, not at the end of the record.
  EXPECT_EQ(error_of<Outer>(R"({"name":"n","list":[{"a":"x"}]})"),
            "missing field `b` at line 1 column 29");
  EXPECT_EQ(error_of<Outer>(R"({"name":"n","list":[5]})"),
            "invalid type: integer `5`, expected struct Pair at line 1 column 21");
  EXPECT_EQ(error_of<Outer>(R"({"name":"n","pair":7,"list":[]})"),
            "invalid type: integer `7`, expected struct Pair at line 1 column 20");
}

// A member that keeps any JSON value whole (a service's business code, say).
TEST(TextReaderNested, FreeFormMembersAndTopLevelLists) {
  auto r = read_json<One<std::optional<Value>>>(R"({"v":{"b":[1,-2,2.5],"a":"x"}})");
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->v.has_value());
  // The keys come out sorted rather than in the order they were read, and each number keeps its
  // kind.
  EXPECT_EQ(to_compact(*r->v), R"({"a":"x","b":[1,-2,2.5]})");
  // The optional takes null for itself, so a null member reads as absent, not as a `Value` that
  // holds null; false on the next line is a value that is present.
  EXPECT_EQ(read_json<One<std::optional<Value>>>(R"({"v":null})")->v, std::nullopt);
  EXPECT_EQ(*read_json<One<std::optional<Value>>>(R"({"v":false})")->v, Value::boolean(false));
  EXPECT_EQ(error_of<One<std::optional<Value>>>(R"({"v":[1,}})"),
            "expected value at line 1 column 9");

  // The list reader refuses the object before reading it, so the column counts just the leading
  // space.
  EXPECT_EQ(error_of<std::vector<Pair>>(R"( {"a":"x","b":1})"),
            "invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ(error_of<std::vector<Pair>>("  "), "EOF while parsing a value at line 1 column 2");
  EXPECT_EQ(*read_json<std::vector<Pair>>(R"([["a",1],{"a":"b","b":2}])"),
            (std::vector<Pair>{{"a", 1}, {"b", 2}}));
  // JSON turns each double backslash into one. The `t` after it is then a plain letter and must
  // not be read as a tab escape.
  auto path = read_json<One<std::filesystem::path>>(R"({"v":"C:\\t\\a.irm"})");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->v.string(), "C:\\t\\a.irm");
}

TEST(TextReaderFloats, NullReadsBackAsNaN) {
  // JSON has no way to write NaN, so a double takes null in its place, where the other number
  // kinds refuse it. `isnan` is needed because NaN does not equal itself.
  auto r = read_json<One<double>>(R"({"v":null})");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(std::isnan(r->v));
  // A double also accepts integers, while an integer member refuses `3.0`.
  EXPECT_EQ(read_json<One<double>>(R"({"v":92})")->v, 92.0);
  EXPECT_EQ(read_json<One<double>>(R"({"v":-7})")->v, -7.0);
  auto list = read_json<One<std::vector<double>>>(R"({"v":[1.5,null,-0.0]})");
  ASSERT_TRUE(list.has_value());
  // The null stays in the list as an element of its own, so the value after it keeps index 2.
  EXPECT_TRUE(std::isnan(list->v[1]));
  EXPECT_TRUE(std::signbit(list->v[2]));
}

} // namespace
} // namespace gridlune::records

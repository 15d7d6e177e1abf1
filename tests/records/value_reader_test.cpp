// The value reader (parsed values, as commands receive their arguments) and the argument reader.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gridlune/records/args.hpp"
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

// Text that does not parse is recorded as a failure and gives a default Value, so the test goes
// on. ASSERT_TRUE cannot stand here, because it returns without a value and this function must
// return one.
Value parsed(std::string_view text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value{};
}

// A read that succeeds gives the marker text, which equals no expected message. A case that should
// fail but does not therefore shows up as a plain mismatch, and error() is not called on a result
// that holds a value.
template <class T> std::string error_of(std::string_view text) {
  auto r = from_value<T>(parsed(text));
  return r ? std::string("<no error>") : r.error();
}

// The texts cover keys out of order with an extra one (`q`), the array form of a record, and an
// object that leaves out `pair` and escapes a letter.
TEST(ValueReader, SameRecordAsTheTextReader) {
  for (const char* text : {R"({"name":"n","pair":["a",1],"list":[{"b":2,"a":"x","q":0}]})",
                           R"(["n",null,[]])", R"({"list":[],"name":"\u00e9"})"}) {
    auto from_text = read_json<Outer>(text);
    auto from_val = from_value<Outer>(parsed(text));
    // Both results are dereferenced below, which is undefined for a result holding an error, so
    // the test must stop here and not merely note the failure.
    ASSERT_TRUE(from_text.has_value()) << text;
    ASSERT_TRUE(from_val.has_value()) << text;
    EXPECT_EQ(*from_text, *from_val) << text;
  }
}

TEST(ValueReader, FaultsWithoutPosition) {
  const struct {
    // Each row picks its record type through the instantiation of error_of. The instantiations
    // share this signature, so one table and one loop serve them all.
    std::string (*read)(std::string_view);
    const char* text;
    // The messages also pin which fault wins: `["x",-1,2]` is too long and has a bad second
    // element, and the element is reported because it is read before the surplus is noticed.
    // 4294967296 is 2^32, one above the largest u32.
    const char* error;
  } cases[] = {
      {error_of<Pair>, "null", "invalid type: null, expected struct Pair"},
      {error_of<Pair>, "\"x\"", "invalid type: string \"x\", expected struct Pair"},
      {error_of<Pair>, R"({"b":1})", "missing field `a`"},
      {error_of<Pair>, R"(["x"])", "invalid length 1, expected struct Pair with 2 elements"},
      {error_of<Pair>, R"(["x",1,2])", "invalid length 3, expected fewer elements in array"},
      {error_of<Pair>, R"(["x",-1,2])", "invalid value: integer `-1`, expected u32"},
      {error_of<Pair>, R"({"a":"x","b":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {error_of<Pair>, R"({"a":"x","b":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {error_of<Patch>, R"([null,null,null,null])",
       "invalid length 4, expected fewer elements in array"},
      {error_of<Patch>, R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {error_of<One<std::int32_t>>, R"({"v":3.0})",
       "invalid type: floating point `3.0`, expected i32"},
      {error_of<One<bool>>, R"({"v":1})", "invalid type: integer `1`, expected a boolean"},
      {error_of<One<double>>, R"({"v":"1"})", "invalid type: string \"1\", expected f64"},
      {error_of<One<std::vector<std::uint8_t>>>, R"({"v":{}})",
       "invalid type: map, expected a sequence"},
      {error_of<One<Mood>>, R"({"v":"Hide"})",
       "unknown variant `Hide`, expected one of `ask`, `hide`, `exit`"},
      {error_of<One<Channel>>, R"({"v":{"beta":null}})",
       "unknown variant `beta`, expected `stable` or `nightly`"},
      {error_of<One<Mood>>, R"({"v":{}})", "invalid value: map, expected map with a single key"},
      {error_of<One<Mood>>, R"({"v":{"ask":null,"hide":null}})",
       "invalid value: map, expected map with a single key"},
      {error_of<One<Mood>>, R"({"v":{"hide":1}})", "invalid type: integer `1`, expected unit"},
      {error_of<One<Mood>>, R"({"v":5})", "invalid type: integer `5`, expected string or map"},
      {error_of<One<Mood>>, R"({"v":null})", "invalid type: null, expected string or map"},
      {error_of<One<Mood>>, R"({"v":["ask"]})", "invalid type: sequence, expected string or map"},
      {error_of<One<Pair>>, "{\"v\":\"a\\u0001\\t\\\"\\u007f\\u0085\"}",
       "invalid type: string \"a\\u{1}\\t\\\"\\u{7f}\\u{85}\", expected struct Pair"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.read(c.text), c.error) << c.text;

  // A map with one key and null under it names a variant, while the table above refuses
  // `{"hide":1}` because a unit variant carries no content.
  EXPECT_EQ(from_value<One<Mood>>(parsed(R"({"v":{"exit":null}})"))->v, Mood::Exit);
  // The optional takes the null itself; a plain Mood refuses the same text in the table.
  EXPECT_EQ(from_value<One<std::optional<Mood>>>(parsed(R"({"v":null})"))->v, std::nullopt);
  // A short array is accepted when the members left over are optional: they become absent. Pair's
  // members are required, so `["x"]` fails with invalid length 1.
  EXPECT_EQ(*from_value<Patch>(parsed("[false]")), (Patch{false, std::nullopt, std::nullopt}));
  // NaN compares unequal to everything, itself included, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(from_value<One<double>>(parsed(R"({"v":null})"))->v));
}

// Members are met in the byte order of their keys: with two faulty members the one whose key
// sorts first is reported, whatever their order in the text.
TEST(ValueReader, VisitsKeysInByteOrder) {
  const char* text = R"({"b":"x","a":5})";
  // `a` sorts before `b`, so its integer is refused first, although `b` comes first in the text
  // and is faulty too.
  EXPECT_EQ(error_of<Pair>(text), "invalid type: integer `5`, expected a string");
  // The text reader goes through the members as written and stops at `b`. Column 8 is the closing
  // quote of "x", the last character it had read.
  EXPECT_EQ(read_json<Pair>(text).error().text(),
            "invalid type: string \"x\", expected u32 at line 1 column 8");
}

TEST(ArgumentReader, MessagesAreWrappedWithKeyAndCommand) {
  // `pair` is readable and `bad` is one element short, so one payload serves both the success and
  // the wrapped failure.
  const auto payload = InvokePayload::from_json(parsed(R"({"pair":["x",1],"bad":["x"]})"));
  auto ok = read_arg<Pair>(payload, "cmd", "pair");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (Pair{"x", 1}));

  // `lap` is not in the payload. The inner message names command and key again after the prefix
  // that already holds them, and that repetition is part of the expected text.
  EXPECT_EQ(read_arg<Pair>(payload, "extract_series", "lap").error(),
            "invalid args `lap` for command `extract_series`: command extract_series missing "
            "required key lap");
  // The part after the prefix is the value reader's own message, word for word as from_value gives
  // it for `["x"]`.
  EXPECT_EQ(read_arg<Pair>(payload, "cmd", "bad").error(),
            "invalid args `bad` for command `cmd`: invalid length 1, expected struct Pair with 2 "
            "elements");
  // A bytes payload has no keys to look up, so the error speaks of the kind of payload and not of
  // a missing key.
  const auto raw = InvokePayload::from_bytes({1, 2, 3});
  EXPECT_EQ(read_arg<Pair>(raw, "set_config", "config").error(),
            "invalid args `config` for command `set_config`: command set_config expected a value "
            "for key config but the IPC call used a bytes payload");

  // Optional arguments: missing or null is absent; anything else is read.
  EXPECT_EQ(*read_optional_arg<Pair>(payload, "cmd", "none"), std::nullopt);
  const auto with_null = InvokePayload::from_json(parsed(R"({"p":null})"));
  // The star opens the outer result, which must be a success; the absent argument is the empty
  // optional inside it.
  EXPECT_EQ(*read_optional_arg<Pair>(with_null, "cmd", "p"), std::nullopt);
  // A bytes payload is an error even for an optional argument; it does not count as absent.
  EXPECT_EQ(read_optional_arg<Pair>(raw, "cmd", "p").error(),
            "invalid args `p` for command `cmd`: command cmd expected a value for key p but the "
            "IPC call used a bytes payload");
}

} // namespace
} // namespace gridlune::records

/*
 * Checks the TypeScript text made from record descriptions by comparing whole outputs.
 * Declarations gather in one `TypeScript` object in call order, and `take` returns them and leaves
 * the object empty. A type declared earlier is referred to by name and any other is spelled out in
 * place, so `Mood` and `Pair` must be declared before `Kinds` for the expected text to hold.
 */
#include "gridlune/records/typescript.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_records.hpp"

namespace gridlune::records::test {
namespace {

// Every member kind, once as it is written and once as the interface is told about it.
struct Kinds {
  bool b = false;
  std::int64_t i = 0;
  double d = 0;
  std::vector<double> points;
  std::vector<std::uint8_t> bytes;
  std::filesystem::path path;
  std::optional<std::string> note;
  // Has the same C++ type as `note`, but is left out when absent, so it becomes `leftOut?: string`
  // instead of `string | null`.
  std::optional<std::string> left_out;
  std::vector<Mood> moods;
  // `Channel` is not declared in the test, so its texts appear here as a union.
  Channel channel = Channel::Stable;
  Pair pair;
  std::vector<Pair> pairs;
  Value any;

  static constexpr auto json_record() {
    using T = Kinds;
    return record<T>("Kinds", field("b", &T::b), field("i", &T::i), field("d", &T::d),
                     field("points", &T::points).numbers_may_be_null(), field("bytes", &T::bytes),
                     field("path", &T::path), field("note", &T::note),
                     field("leftOut", &T::left_out).omit_when_absent(), field("moods", &T::moods),
                     field("channel", &T::channel), field("pair", &T::pair),
                     field("pairs", &T::pairs), field("any", &T::any));
  }
};

TEST(TypeScript, MembersFollowTheWrittenForm) {
  TypeScript ts;
  ts.enumeration<Mood>("Mood");
  ASSERT_TRUE(ts.interface<Pair>());
  ASSERT_TRUE(ts.interface<Kinds>());
  EXPECT_EQ(ts.take(), "export type Mood = \"ask\" | \"hide\" | \"exit\";\n"
                       "export interface Pair {\n  a: string;\n  b: number;\n}\n"
                       "export interface Kinds {\n"
                       "  b: boolean;\n"
                       "  i: number;\n"
                       "  d: number;\n"
                       "  points: (number | null)[];\n"
                       "  bytes: number[];\n"
                       "  path: string;\n"
                       "  note: string | null;\n"
                       "  leftOut?: string;\n"
                       "  moods: Mood[];\n"
                       "  channel: \"stable\" | \"nightly\";\n"
                       "  pair: Pair;\n"
                       "  pairs: Pair[];\n"
                       "  any: unknown;\n"
                       "}\n");
  // A record not declared before is written in place.
  EXPECT_EQ(TypeScript().type<std::vector<Pair>>(), "{ a: string; b: number }[]");
  EXPECT_EQ(TypeScript().object<Patch>(),
            "{ flag?: boolean; limit?: number; mood?: \"ask\" | \"hide\" | \"exit\" }");
}

TEST(TypeScript, DeclaredMembersReplaceTheWrittenOnesByKey) {
  TypeScript ts;
  // The key before `?` or `:` picks the member to replace; `b` keeps its place after `a`.
  ASSERT_TRUE(ts.interface<Pair>({"b?: number | null"}));
  EXPECT_EQ(ts.take(), "export interface Pair {\n  a: string;\n  b?: number | null;\n}\n");
  // A declaration of a key the record lacks is an error, not a silent extra member.
  const auto stale = ts.interface<Pair>({"c: string"});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "record Pair lacks a member declared for it");
  // The failed call adds nothing, not even the opening line of the interface, and the text taken
  // earlier does not return.
  EXPECT_EQ(ts.take(), "");
}

} // namespace
} // namespace gridlune::records::test

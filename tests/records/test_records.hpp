#pragma once
// Small records that exercise every member kind of the engine.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/records/codec.hpp"

namespace gridlune::records::test {

enum class Mood : std::uint8_t { Ask, Hide, Exit };
enum class Channel : std::uint8_t { Stable, Nightly };
enum class Solo : std::uint8_t { Only };

// A record of one member `v` of any kind, so that a text {"v":X} tests the reader of X.
template <class T> struct One {
  T v{};
  static constexpr auto json_record() { return record<One>("One", field("v", &One::v)); }
};

struct Pair {
  std::string a;
  std::uint32_t b = 0;
  static constexpr auto json_record() {
    return record<Pair>("Pair", field("a", &Pair::a), field("b", &Pair::b));
  }
  friend bool operator==(const Pair&, const Pair&) = default;
};

// Every member optional, left out when absent, trailing array values may be missing.
struct Patch {
  std::optional<bool> flag;
  std::optional<std::uint64_t> limit;
  std::optional<Mood> mood;
  static constexpr auto json_record() {
    return record<Patch>("Patch", field("flag", &Patch::flag).omit_when_absent(),
                         field("limit", &Patch::limit).omit_when_absent(),
                         field("mood", &Patch::mood).omit_when_absent())
        .allow_short_array();
  }
  friend bool operator==(const Patch&, const Patch&) = default;
};

struct Outer {
  std::string name;
  std::optional<Pair> pair;
  std::vector<Pair> list;
  static constexpr auto json_record() {
    return record<Outer>("Outer", field("name", &Outer::name), field("pair", &Outer::pair),
                         field("list", &Outer::list));
  }
  friend bool operator==(const Outer&, const Outer&) = default;
};

} // namespace gridlune::records::test

namespace gridlune::records {
template <> struct EnumTexts<test::Mood> {
  static constexpr std::array<std::string_view, 3> texts{"ask", "hide", "exit"};
};
template <> struct EnumTexts<test::Channel> {
  static constexpr std::array<std::string_view, 2> texts{"stable", "nightly"};
};
template <> struct EnumTexts<test::Solo> {
  static constexpr std::array<std::string_view, 1> texts{"only"};
};
} // namespace gridlune::records

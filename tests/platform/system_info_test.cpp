/*
 * Checks the text forms of version 4 UUIDs, the language tags derived from POSIX environment
 * variables and the one-line system description. Functions that take their input as an argument
 * are compared with exact results. Those that draw on random data or the running system are held
 * only to the shape of their output.
 */
#include "gridlune/platform/system_info.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <regex>

#include "gridlune/platform/uuid.hpp"

namespace gridlune::platform {
namespace {

TEST(Uuid, FormsVersionFourTextFromBytes) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
  // Two bytes are altered: byte 6 goes from f6 to 46 for the version, and byte 8 from f8 to b8 for
  // the variant bits. The other fourteen appear unchanged.
  EXPECT_EQ(uuid_v4_text(bytes), "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
  EXPECT_EQ(uuid_v4_text({}), "00000000-0000-4000-8000-000000000000");
}

TEST(Uuid, NewIdsAreRandomVersionFour) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_uuid_v4();
  const std::string b = new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

struct LocaleCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::vector<std::string> expected;
  // GoogleTest finds PrintTo by argument lookup and prints the case's name instead of its raw
  // bytes.
  friend void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }
};

class PosixLanguages : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(PosixLanguages, NamesTheTagsInOrder) {
  const auto& c = GetParam();
  const auto got =
      ui_languages_from_posix_env([&](const std::string& k) -> std::optional<std::string> {
        if (auto it = c.env.find(k); it != c.env.end())
          return it->second;
        return std::nullopt;
      });
  EXPECT_EQ(got, c.expected);
}

// The codeset and modifier are cut off and "_" becomes "-". In LANGUAGE, the empty entry between
// two colons is skipped, and en_US from LANG is not listed twice. LC_ALL set to POSIX yields no
// tags even though LANG names en_GB.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosixLanguages,
    ::testing::Values(
        LocaleCase{"Nothing", {}, {}},
        LocaleCase{"LangWithCodeset", {{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
        LocaleCase{"LangWithModifier", {{"LANG", "de_DE@euro"}}, {"de-DE"}},
        LocaleCase{
            "LcAllBeforeLang", {{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "en_US.UTF-8"}}, {"fr-FR"}},
        LocaleCase{"EmptyLcAllIsUnset", {{"LC_ALL", ""}, {"LC_MESSAGES", "ja_JP"}}, {"ja-JP"}},
        LocaleCase{"CLocaleNamesNone", {{"LANG", "C.UTF-8"}}, {}},
        LocaleCase{"PosixNamesNone", {{"LC_ALL", "POSIX"}, {"LANG", "en_GB"}}, {}},
        LocaleCase{"LanguageListFirst",
                   {{"LANGUAGE", "zh_CN:en_US::en"}, {"LANG", "en_US.UTF-8"}},
                   {"zh-CN", "en-US", "en"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(SystemInfo, DescribesTheSystemOnOneLine) {
  const std::string os = os_description();
  EXPECT_FALSE(os.empty());
  EXPECT_EQ(os.find('\n'), std::string::npos);
  EXPECT_NE(os.find("(64-bit)"), std::string::npos) << os;
#ifdef _WIN32
  EXPECT_EQ(os.rfind("Windows ", 0), 0u) << os;
#endif
  for (const auto& tag : preferred_ui_languages()) {
    EXPECT_FALSE(tag.empty());
    EXPECT_EQ(tag.find('_'), std::string::npos) << tag;
  }
}

} // namespace
} // namespace gridlune::platform

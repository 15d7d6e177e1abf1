/*
 * Runs load_or_create_install_id over prepared folders and compares three results: the id
 * returned, the bytes left in the install-id file and the WARN lines logged. A table covers what
 * the file may hold beforehand, from a usable id to a missing file. Separate tests cover a folder
 * that cannot be made and the bare validity check.
 */
#include "gridlune/core/analytics/install_id.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <regex>

#include "analytics_testing.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::analytics {
namespace {

using namespace test;

// Lower-case hex only, with the version digit fixed at 4 and the variant digit one of 8, 9, a or
// b. It is used with regex_match, which needs the whole string to fit, so a stray line end fails
// too.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A new id and a warning do not go together in every row: Missing and NotUtf8 expect a new id with
// nothing logged.
struct IdCase {
  const char* name;
  std::optional<std::string> file;   // absent: no install-id file
  std::optional<std::string> kept;   // the id kept from the file; absent: a new UUID
  std::optional<std::string> warned; // the WARN text, if any
  friend void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }
};

class InstallIdTable : public ::testing::TestWithParam<IdCase> {};

TEST_P(InstallIdTable, KeepsAValidIdAndReplacesAnythingElse) {
  const auto& c = GetParam();
  const gridlune::testkit::TempDir dir("gridlune-install-id");
  const fs::path folder = dir / "analytics";
  // Without a file nothing makes the folder either, so the call under test has to create both.
  if (c.file)
    write_text(folder / "install-id", *c.file);
  // Started before the first load and read after the last one, so the single warning expected
  // below also shows that the second load of a replaced id logs nothing.
  logging::LogCapture capture;

  const std::string id = load_or_create_install_id(folder);

  if (c.kept) {
    EXPECT_EQ(id, *c.kept);
    // The file is compared untrimmed: spaces and the line end around an id are dropped from the
    // result but stay on disk.
    EXPECT_EQ(slurp(folder / "install-id"), *c.file) << "a valid id is not rewritten";
  } else {
    EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
    EXPECT_EQ(slurp(folder / "install-id"), id) << "the new id is the whole file, no line end";
    EXPECT_EQ(load_or_create_install_id(folder), id) << "and is kept from then on";
  }
  const auto warnings = logged(capture, "WARN", kInstallTarget);
  if (c.warned) {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], *c.warned);
  } else {
    // The message is evaluated only when the check fails, so warnings[0] is not touched on an
    // empty list.
    EXPECT_TRUE(warnings.empty()) << warnings[0];
  }
}

// Lengths 8 and 64 are kept while 7 and 65 are replaced, which pins both ends of the range. An
// empty file is not the same as a missing one: it warns, with nothing between the brackets. In
// NotUtf8 the literal is split after \xfe because a hex escape would otherwise swallow the digits
// 1234.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallIdTable,
    ::testing::Values(
        IdCase{"ThirteenCharsWithSpacesAndLineEnd", "  abc-DEF_1234 \r\n", "abc-DEF_1234",
               std::nullopt},
        IdCase{"UnicodeSpacesAround", "\u3000\u00A0abcd1234\u2028", "abcd1234", std::nullopt},
        IdCase{"EightChars", "abcd1234", "abcd1234", std::nullopt},
        IdCase{"SixtyFourChars", std::string(64, 'x'), std::string(64, 'x'), std::nullopt},
        IdCase{"SevenChars", "abc1234", std::nullopt, "安装标识非法（abc1234），重新生成"},
        IdCase{"SixtyFiveChars", std::string(65, 'x'), std::nullopt,
               "安装标识非法（" + std::string(65, 'x') + "），重新生成"},
        IdCase{"FullStop", "abcd.1234", std::nullopt, "安装标识非法（abcd.1234），重新生成"},
        IdCase{"InnerSpace", "abcd 1234", std::nullopt, "安装标识非法（abcd 1234），重新生成"},
        IdCase{"NonAsciiLetter", "abcdé1234", std::nullopt, "安装标识非法（abcdé1234），重新生成"},
        IdCase{"Empty", "", std::nullopt, "安装标识非法（），重新生成"},
        IdCase{"Missing", std::nullopt, std::nullopt, std::nullopt},
        IdCase{"NotUtf8",
               std::string("abcd\xff\xfe"
                           "1234"),
               std::nullopt, std::nullopt}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Nothing can be stored, so the second call has no id to find: it makes another one and warns
// again, hence two different ids and two warnings.
TEST(InstallId, UnwritableFolderGivesAnIdForThisRunOnly) {
  const gridlune::testkit::TempDir dir("gridlune-install-id");
  // A file where the folder should be: neither the folder nor the id file can be made.
  write_text(dir / "analytics", "not a folder");
  logging::LogCapture capture;

  const std::string first = load_or_create_install_id(dir / "analytics");
  const std::string second = load_or_create_install_id(dir / "analytics");

  EXPECT_TRUE(std::regex_match(first, kUuidV4)) << first;
  EXPECT_NE(first, second);
  const auto warnings = logged(capture, "WARN", kInstallTarget);
  ASSERT_EQ(warnings.size(), 2u);
  // rfind with position 0 is a starts-with test. The system's own error text follows and differs
  // by platform, so only its "(os error " part is looked for.
  EXPECT_EQ(warnings[0].rfind("写入安装标识失败（本次运行使用内存值）: ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("(os error "), std::string::npos) << warnings[0];
}

// The last value has nine characters, long enough, so it can only fail on the plus sign.
TEST(InstallId, Validity) {
  EXPECT_TRUE(is_valid_install_id("0123456789abcdef-ABCDEF_"));
  EXPECT_FALSE(is_valid_install_id("0123456"));
  EXPECT_FALSE(is_valid_install_id("01234567+"));
}

} // namespace
} // namespace gridlune::core::analytics

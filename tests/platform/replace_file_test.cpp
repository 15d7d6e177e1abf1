#include "gridlune/platform/replace_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gridlune/platform/path_text.hpp"
#include "gridlune/testing/temp_dir.hpp"

namespace gridlune::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  return out;
}

TEST(WriteFileReplacing, ReplacesWholeAndLeavesNoTemporaryFile) {
  const gridlune::testing::TempDir dir("gridlune-replace");
  ASSERT_TRUE(write_file_replacing(dir / "a.json", std::string_view("first")));
  ASSERT_TRUE(write_file_replacing(dir / "a.json", std::string_view("second")));
  EXPECT_EQ(slurp(dir / "a.json"), "second");
  // The writer callback gets a fresh temporary path beside the target.
  fs::path seen;
  ASSERT_TRUE(write_file_replacing(dir / "a.json", [&](const fs::path& tmp) {
    seen = tmp;
    std::ofstream(tmp, std::ios::binary) << "third";
    return std::expected<void, std::string>{};
  }));
  EXPECT_EQ(seen.parent_path(), dir.path());
  EXPECT_NE(seen.filename(), "a.json");
  EXPECT_EQ(slurp(dir / "a.json"), "third");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.json"});
}

// The temporary file's name stays short whatever the target's, so a target name near the
// file-name limit (255 bytes) can be written; the stem is never cut inside a character.
TEST(WriteFileReplacing, TargetNamesUpToTheLimitGetAShortTemporaryName) {
  const gridlune::testing::TempDir dir("gridlune-replace");
  struct Case {
    std::string name;
  };
  const std::string e_acute = "\xC3\xA9"; // two bytes
  const Case cases[] = {
      {std::string(252, 'a') + ".ld"},           // 255 bytes
      {std::string(235, 'b') + ".ld"},           // 238 bytes
      {std::string(31, 'c') + e_acute + ".ldx"}, // a character across the cut
      {"short.json"},
  };
  for (const auto& c : cases) {
    const fs::path target = dir / path_from_text(c.name);
    fs::path seen;
    const auto written = write_file_replacing(target, [&](const fs::path& tmp) {
      seen = tmp;
      std::ofstream(tmp, std::ios::binary) << "data";
      return std::expected<void, std::string>{};
    });
    ASSERT_TRUE(written) << c.name.size() << " bytes: " << written.error();
    EXPECT_EQ(slurp(target), "data");
    const std::string tmp_name = path_to_text(seen.filename());
    EXPECT_LE(tmp_name.size(), 32u + 21u) << tmp_name;
    EXPECT_EQ(path_from_text(tmp_name), seen.filename()) << "not valid text: " << tmp_name;
    fs::remove(target);
  }
}

TEST(WriteFileReplacing, AFailureKeepsTheOldFileAndRemovesTheTemporaryOne) {
  const gridlune::testing::TempDir dir("gridlune-replace");
  ASSERT_TRUE(write_file_replacing(dir / "a.json", std::string_view("old")));
  // The callback's own error comes back unchanged, after it wrote part of the file.
  const auto failed = write_file_replacing(dir / "a.json", [](const fs::path& tmp) {
    std::ofstream(tmp, std::ios::binary) << "half";
    return std::expected<void, std::string>(std::unexpected("disk full"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_EQ(slurp(dir / "a.json"), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"a.json"});
  // A missing folder: the system's text.
  const auto missing = write_file_replacing(dir / "missing" / "a.json", std::string_view("x"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();
  // A folder in the way of the rename: the system's text, the temporary file gone.
  fs::create_directories(dir / "taken" / "inner");
  const auto blocked = write_file_replacing(dir / "taken", std::string_view("x"));
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
  EXPECT_EQ(entries(dir.path()).size(), 2u);
}

#ifndef _WIN32
TEST(WriteFileReplacing, OwnerOnlyFilesAreNeverReadableByOthers) {
  const gridlune::testing::TempDir dir("gridlune-replace");
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  // Even over a file that others could read, the new content is the owner's alone.
  std::ofstream(dir / "session.json") << "old";
  fs::permissions(dir / "session.json", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(write_file_replacing(dir / "session.json", "secret", FileAccess::OwnerOnly));
  EXPECT_EQ(mode(dir / "session.json"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(dir / "session.json"), "secret");
  // The default leaves the permissions to the process's umask, as any new file.
  ASSERT_TRUE(write_file_replacing(dir / "config.json", "{}"));
  EXPECT_NE(mode(dir / "config.json") & fs::perms::owner_read, fs::perms::none);
  EXPECT_EQ(entries(dir.path()).size(), 2u);
}
#endif

} // namespace
} // namespace gridlune::platform

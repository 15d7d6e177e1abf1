/*
 * Checks file metadata, renaming over an existing file and the listing of folders, on real files
 * in a temporary folder. Times are signed nanoseconds counted from 1970. The fixture's helpers
 * write, read back and date the files. A fake metadata source can replace the times of chosen
 * paths and leaves the rest to the file system.
 */
#include "gridlune/platform/file_metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "gridlune/platform/os_error.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileMetadataTest : public ::testing::Test {
protected:
  void SetUp() override { dir_ = temp_.path(); }

  // The name may include a subfolder, which must exist already: the stream's state is not checked,
  // so a failed write would show only in a later expectation. An existing file is replaced.
  fs::path put(const fs::path& name, const std::string& content) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The file clock's epoch depends on the library, so the time is converted from system time,
  // which lets the cases be written as calendar dates.
  static void set_mtime(const fs::path& p, std::chrono::sys_time<std::chrono::nanoseconds> t) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(t));
  }

  // The test framework builds a new fixture object for each test, so every test starts with its
  // own temporary folder.
  gridlune::testkit::TempDir temp_{"gridlune-meta-test"};
  fs::path dir_;
};

TEST_F(FileMetadataTest, SizeKindAndTimes) {
  const fs::path file = put("a.ibt", std::string(1234, 'x'));
  struct Case {
    const char* what;
    std::chrono::sys_time<std::chrono::nanoseconds> mtime;
    std::int64_t expected_ns;
  };
  using std::chrono::sys_days;
  // First row: 2021-01-02 is day 18629 after the epoch, and 18629 * 86400 + 3 * 3600 + 4 * 60 + 5
  // = 1609556645 seconds.
  const Case cases[] = {
      {"2021-01-02 03:04:05", sys_days{std::chrono::year{2021} / 1 / 2} + 3h + 4min + 5s,
       1609556645'000000000},
      {"the epoch", sys_days{std::chrono::year{1970} / 1 / 1}, 0},
      // Before 1970 the count is negative (callers treat such files as having no usable time).
      {"1969-12-31 23:59:59", sys_days{std::chrono::year{1970} / 1 / 1} - 1s, -1'000'000'000},
  };
  for (const auto& c : cases) {
    // The same file is dated anew for each row, while its size and kind must stay as they are.
    set_mtime(file, c.mtime);
    auto m = file_metadata(file);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->size, 1234u);
    EXPECT_FALSE(m->is_directory);
    EXPECT_TRUE(m->is_regular_file);
    EXPECT_EQ(m->modified_ns, c.expected_ns) << c.what;
    // Made just now: its creation time is after 2020, unless the file system records none and
    // the modification time stands in.
    EXPECT_TRUE(m->created_ns > 1577836800'000000000 || m->created_ns == m->modified_ns)
        << c.what << ": " << m->created_ns;
  }

  auto d = file_metadata(dir_);
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->is_directory);
  EXPECT_FALSE(d->is_regular_file);

  auto missing = file_metadata(dir_ / "nope.ibt");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();
}

#ifndef _WIN32
TEST_F(FileMetadataTest, FollowsSymbolicLinks) {
  const fs::path file = put("target.ibt", "12345");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink(file, dir_ / "link.ibt");
  fs::create_directory_symlink(dir_ / "sub", dir_ / "sublink.ibt");
  auto f = file_metadata(dir_ / "link.ibt");
  ASSERT_TRUE(f) << f.error();
  // Five is the length of the target's text. The link's own size would be the length of the path
  // it stores.
  EXPECT_EQ(f->size, 5u);
  EXPECT_FALSE(f->is_directory);
  auto d = file_metadata(dir_ / "sublink.ibt");
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->is_directory);
  // Following this link leads nowhere, so the result is an error and not the metadata of the link
  // itself.
  fs::create_symlink(dir_ / "gone", dir_ / "dangling.ibt");
  EXPECT_FALSE(file_metadata(dir_ / "dangling.ibt"));
}
#endif

TEST_F(FileMetadataTest, FakeTimesReplaceOnlyChosenPaths) {
  const fs::path a = put("a.ibt", "aa");
  const fs::path b = put("b.ibt", "bbb");
  FakeFileTimes fake;
  fake.set_created(a, 42);
  fake.set_modified(a, -7);
  // Called through the interface, as code that is handed a source would do.
  const FileMetadataSource& source = fake;
  auto ma = source.metadata(a);
  ASSERT_TRUE(ma);
  EXPECT_EQ(ma->created_ns, 42);
  EXPECT_EQ(ma->modified_ns, -7);
  // The fake supplies only the times; the size still comes from the real file.
  EXPECT_EQ(ma->size, 2u);
  auto mb = source.metadata(b);
  // No times were set for this path, so the fake must agree with the system source on both.
  auto sb = system_file_metadata().metadata(b);
  ASSERT_TRUE(mb && sb);
  EXPECT_EQ(mb->created_ns, sb->created_ns);
  EXPECT_EQ(mb->modified_ns, sb->modified_ns);
  // A path that does not exist stays an error; the fake invents no entry for it.
  EXPECT_FALSE(source.metadata(dir_ / "missing.ibt"));
}

TEST_F(FileMetadataTest, RenameReplacesExistingFile) {
  const fs::path from = put("index.tmp", "new");
  // The old text is chosen longer than the new: writing over it in place without truncating would
  // leave "new content".
  const fs::path to = put("index.jsonl", "old content");
  auto r = rename_replacing(from, to);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(to), "new");
  EXPECT_FALSE(fs::exists(from));
  // A new name works as well.
  put("other.tmp", "x");
  ASSERT_TRUE(rename_replacing(dir_ / "other.tmp", dir_ / "fresh.jsonl"));
  EXPECT_EQ(slurp(dir_ / "fresh.jsonl"), "x");

  auto missing = rename_replacing(dir_ / "absent.tmp", to);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();
  // The failed rename must leave the existing target untouched.
  EXPECT_EQ(slurp(to), "new");
}

TEST_F(FileMetadataTest, ListsNamesOfOneFolder) {
  put("a.ibt", "");
  put("B.IBT", "");
  // A folder is listed like a file, but the file put inside it must not appear: the listing stays
  // at one level and gives bare names.
  fs::create_directory(dir_ / "sub.ibt");
  // The u8 literal makes the path from UTF-8 whatever the system's narrow encoding is.
  put(fs::path(u8"测试 ü.ibt"), "");
  put("sub.ibt/inner.ibt", "");
  auto names = list_directory(dir_);
  ASSERT_TRUE(names) << names.error();
  // A folder is listed in no fixed order, so both sides are sorted before they are compared.
  std::sort(names->begin(), names->end());
  std::vector<fs::path> expected{"B.IBT", "a.ibt", "sub.ibt", fs::path(u8"测试 ü.ibt")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*names, expected);

  fs::create_directory(dir_ / "empty");
  auto none = list_directory(dir_ / "empty");
  // An empty folder is a success with no names, distinct from a failure.
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_F(FileMetadataTest, ListingFailuresAreSystemTexts) {
  auto missing = list_directory(dir_ / "nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();

  // A file is not a folder. The standard library's report of the same failure reads the same.
  const fs::path file = put("file.ibt", "x");
  auto not_dir = list_directory(file);
  ASSERT_FALSE(not_dir);
  std::error_code ec;
  fs::directory_iterator it(file, ec);
  // Makes sure that the library reported a failure too; otherwise its text would describe success.
  ASSERT_TRUE(ec);
  EXPECT_EQ(os_error_text(ec), not_dir.error());
#ifdef _WIN32
  EXPECT_EQ(not_dir.error(), os_error_text(267)); // ERROR_DIRECTORY
#else
  EXPECT_EQ(not_dir.error(), os_error_text(ENOTDIR));
#endif
}

} // namespace
} // namespace gridlune::platform

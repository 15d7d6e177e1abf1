/*
 * Checks a file that is opened without losing its content, locked exclusively and rewritten in
 * place. Opening accepts only a regular file with a single name. The lock stays with the open
 * object through moves and ends when that object is destroyed. System failures are recognised by
 * "(os error " in their text, the other refusals by comparison with named constants.
 */
#include "gridlune/platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "gridlune/platform/file.hpp"

#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::platform {
namespace {

namespace fs = std::filesystem;

TEST(LockableFile, OpensWithoutTruncatingAndRewritesInPlace) {
  const gridlune::testkit::TempDir dir("gridlune-lock");
  const fs::path p = dir / "marker.json";
  // The temporary stream is destroyed at the end of the statement, so the text is written and the
  // file closed before it is opened again.
  std::ofstream(p, std::ios::binary) << "previous content";

  auto f = LockableFile::open(p);
  ASSERT_TRUE(f) << f.error();
  ASSERT_TRUE(f->try_lock_exclusive());
  auto before = f->read_all(4096);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, "previous content");

  // The old text is longer than the new one, so without this its tail could remain behind "new".
  ASSERT_TRUE(f->truncate());
  ASSERT_TRUE(f->write("new"));
  // Reading straight after a write still returns the whole text, so read_all does not depend on
  // where the write ended.
  EXPECT_EQ(*f->read_all(4096), "new");
  ASSERT_TRUE(f->truncate());
  EXPECT_EQ(*f->read_all(4096), "");
  EXPECT_EQ(fs::file_size(p), 0u);
}

TEST(LockableFile, CreatesAMissingFileButNotItsFolder) {
  const gridlune::testkit::TempDir dir("gridlune-lock");
  auto created = LockableFile::open(dir / "new.json");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::exists(dir / "new.json"));
  // Opening creates the last part of a path only; a missing parent folder comes back as a system
  // error.
  auto no_folder = LockableFile::open(dir / "missing" / "new.json");
  ASSERT_FALSE(no_folder);
  EXPECT_NE(no_folder.error().find("(os error "), std::string::npos) << no_folder.error();
}

// The lock belongs to the open file, so a second open in this process stands for a second
// instance of the program.
TEST(LockableFile, SecondHolderIsRefusedUntilTheFirstCloses) {
  const gridlune::testkit::TempDir dir("gridlune-lock");
  const fs::path p = dir / "marker.json";
  auto first = LockableFile::open(p);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->try_lock_exclusive());
  ASSERT_TRUE(first->write("held"));

  {
    auto second = LockableFile::open(p);
    ASSERT_TRUE(second) << "others may still open the file";
    auto refused = second->try_lock_exclusive();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("(os error "), std::string::npos) << refused.error();
  }

  // Moving the file keeps the lock with it.
  LockableFile moved = std::move(*first);
  {
    // The second open has been closed by now, yet the lock still holds: closing another open of
    // the same file must not release it.
    auto third = LockableFile::open(p);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->try_lock_exclusive());
  }
  { LockableFile gone = std::move(moved); }
  // Destroying `gone` released the lock. The moved-from `first` and `moved` are still in scope
  // here, so they must not keep it alive.
  auto after = LockableFile::open(p);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->try_lock_exclusive());
  // Opening and locking leave the content as the first holder wrote it.
  EXPECT_EQ(*after->read_all(4096), "held");
}

// What is written through the file lands where the path leads, so only a regular file of its own
// is opened: never a link's target (a file elsewhere, an endless device), never a FIFO (waited
// on, or read without end), never a file that has another name elsewhere.
TEST(LockableFile, OpensOnlyARegularFileOfItsOwn) {
  const gridlune::testkit::TempDir dir("gridlune-lock");
  std::ofstream(dir / "elsewhere.txt", std::ios::binary) << "precious";
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> plant; // false: the system cannot make it here
    std::string_view error;                     // empty: any system error
  };
  const Case cases[] = {
      {"link to a file",
       [&](const fs::path& p) {
         // With an error code, a system that refuses to make links yields false and the case is
         // skipped; the other overload would throw and fail the test.
         std::error_code ec;
         fs::create_symlink(dir / "elsewhere.txt", p, ec);
         return !ec;
       },
       kIsASymbolicLink},
      {"dangling link",
       [&](const fs::path& p) {
         // The target is never made. An open that creates files through links would make it, which
         // the check at the end of the loop body would catch.
         std::error_code ec;
         fs::create_symlink(dir / "nowhere.txt", p, ec);
         return !ec;
       },
       kIsASymbolicLink},
      {"hard link",
       [&](const fs::path& p) {
         std::error_code ec;
         // The planted path is an ordinary regular file in every other respect; only its second
         // name gives it away.
         fs::create_hard_link(dir / "elsewhere.txt", p, ec);
         return !ec;
       },
       kHasOtherLinks},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }, ""},
#ifndef _WIN32
      {"link to a device",
       [](const fs::path& p) {
         std::error_code ec;
         fs::create_symlink("/dev/zero", p, ec);
         return !ec;
       },
       kIsASymbolicLink},
      {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, kNotARegularFile},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a path of its own, so what one case planted cannot affect the next.
    const fs::path p = dir / (std::string(c.name) + ".json");
    if (!c.plant(p)) {
      std::cout << "skipped (cannot be made here): " << c.name << "\n";
      continue;
    }
    auto opened = LockableFile::open(p);
    ASSERT_FALSE(opened);
    if (c.error.empty())
      EXPECT_NE(opened.error().find("(os error "), std::string::npos) << opened.error();
    else
      EXPECT_EQ(opened.error(), c.error);
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt")) << "nothing is created through a link";
  }
  // The link and the hard link both led to this file, so its text shows that no refused open
  // truncated or wrote it.
  std::ifstream in(dir / "elsewhere.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
}

TEST(LockableFile, ReadsNoMoreThanAllowed) {
  const gridlune::testkit::TempDir dir("gridlune-lock");
  const fs::path p = dir / "marker.json";
  std::ofstream(p, std::ios::binary) << std::string(100, 'x');
  auto f = LockableFile::open(p);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->size(), 100u);
  // The limit is inclusive: 100 bytes fit a limit of 100. With 99 the call fails instead of
  // returning the first 99 bytes.
  EXPECT_EQ(f->read_all(100), std::string(100, 'x'));
  auto over = f->read_all(99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kFileTooLarge);
}

} // namespace
} // namespace gridlune::platform

#include "gridlune/platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::platform {
namespace {

namespace fs = std::filesystem;

TEST(LockableFile, OpensWithoutTruncatingAndRewritesInPlace) {
  const gridlune::testkit::TempDir dir("gridlune-lock");
  const fs::path p = dir / "marker.json";
  std::ofstream(p, std::ios::binary) << "previous content";

  auto f = LockableFile::open(p);
  ASSERT_TRUE(f) << f.error();
  ASSERT_TRUE(f->try_lock_exclusive());
  auto before = f->read_all();
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, "previous content");

  ASSERT_TRUE(f->truncate());
  ASSERT_TRUE(f->write("new"));
  EXPECT_EQ(*f->read_all(), "new");
  ASSERT_TRUE(f->truncate());
  EXPECT_EQ(*f->read_all(), "");
  EXPECT_EQ(fs::file_size(p), 0u);
}

TEST(LockableFile, CreatesAMissingFileButNotItsFolder) {
  const gridlune::testkit::TempDir dir("gridlune-lock");
  auto created = LockableFile::open(dir / "new.json");
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(fs::exists(dir / "new.json"));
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
    auto third = LockableFile::open(p);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->try_lock_exclusive());
  }
  { LockableFile gone = std::move(moved); }
  auto after = LockableFile::open(p);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->try_lock_exclusive());
  EXPECT_EQ(*after->read_all(), "held");
}

} // namespace
} // namespace gridlune::platform

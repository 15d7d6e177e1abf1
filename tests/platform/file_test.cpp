#include "gridlune/platform/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gridlune/testing/temp_dir.hpp"

namespace gridlune::platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
protected:
  void SetUp() override { dir_ = temp_.path(); }
  gridlune::testing::TempDir temp_{"gridlune-file-test"};
  fs::path dir_;
};

TEST_F(FileTest, ReadsWholeFileAndRanges) {
  const fs::path p = dir_ / "a.bin";
  {
    std::ofstream out(p, std::ios::binary);
    for (int i = 0; i < 10000; ++i)
      out.put(static_cast<char>(i & 0xFF));
  }
  auto bytes = read_whole_file(p);
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_EQ(bytes->size(), 10000u);
  EXPECT_EQ((*bytes)[257], 1);

  auto f = ReadFile::open(p);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f->size(), 10000u);
  std::uint8_t buf[4];
  ASSERT_TRUE(f->read_exact_at(9996, buf));
  EXPECT_EQ(buf[3], static_cast<std::uint8_t>(9999 & 0xFF));
  EXPECT_FALSE(f->read_exact_at(9998, buf));
  EXPECT_EQ(*f->read_at(20000, buf), 0u);
}

TEST_F(FileTest, MissingFileAndDirectoryGiveOsErrors) {
  auto missing = read_whole_file(dir_ / "nope.ibt");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error "), std::string::npos) << missing.error();
  auto dir = ReadFile::open(dir_);
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().find("(os error "), std::string::npos) << dir.error();
}

} // namespace
} // namespace gridlune::platform

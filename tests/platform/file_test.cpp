#include "gridlune/platform/file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "gridlune/testkit/temp_dir.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gridlune::platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
protected:
  void SetUp() override { dir_ = temp_.path(); }
  gridlune::testkit::TempDir temp_{"gridlune-file-test"};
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

#ifndef _WIN32
// A FIFO under a recording's name answers at once with an error: opening it for reading must
// not wait for a writer that never comes.
TEST_F(FileTest, FifoIsRefusedWithoutWaitingForAWriter) {
  const fs::path fifo = dir_ / "x.ibt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The error text, or "read" when the FIFO was read.
  auto opened = std::async(std::launch::async, [&]() -> std::string {
    const auto bytes = read_whole_file(fifo);
    return bytes ? std::string("read") : bytes.error();
  });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the blocked open through (a FIFO opened for reading and writing has a writer), so
    // the failure is reported instead of hanging the test.
    const int unblock = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    opened.wait();
    if (unblock >= 0)
      ::close(unblock);
    FAIL() << "opening a FIFO waited for a writer";
  }
  EXPECT_EQ(opened.get(), kNotARegularFile);
  // Devices are refused the same way; a link to a regular file is followed.
  EXPECT_FALSE(ReadFile::open("/dev/null"));
  std::ofstream(dir_ / "real.ibt") << "data";
  fs::create_symlink(dir_ / "real.ibt", dir_ / "link.ibt");
  auto linked = read_whole_file(dir_ / "link.ibt");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->size(), 4u);
}
#endif

} // namespace
} // namespace gridlune::platform

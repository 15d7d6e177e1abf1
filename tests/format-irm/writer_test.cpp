/*
 * Drives IrmWriter against a temporary folder and checks the resulting files with check_segment.
 * The usual path is create, open_segment, write_frame as often as needed, and finish; the paths of
 * completed segments are then collected with take_closed_segments. The first tests cover the size
 * cap, rotation and buffering. The later ones swap in a file layer that fails at a chosen write,
 * to show that a listed segment holds whole records only. Expected sizes come from the constants H
 * and L, which depend on small_layout() and frame().
 */
#include "format_irm/writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gridlune/testkit/irm_check.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::format_irm {
namespace {

namespace fs = std::filesystem;
using testkit::check_segment;
using testkit::file_bytes;

IrmLayout small_layout() {
  IrmLayout l;
  l.ver = 2;
  l.tick_rate = 60;
  l.var_headers = {{"SessionTime", "", "s", 5, 0, 1, false}, {"Speed", "", "m/s", 4, 8, 1, false}};
  l.session_info = {'-', '-', '-', '\n'};
  return l;
}

// The values all follow from seq, so a test can rebuild the expected record: frame(1) has tick 101
// and twelve payload bytes of 1. The fill is the low byte of seq and would repeat after 256
// frames.
CapturedFrame frame(std::uint64_t seq, std::size_t len = 12) {
  CapturedFrame f;
  f.bytes.assign(len, static_cast<std::uint8_t>(seq));
  f.seq = seq;
  f.wall_ms = 1'700'000'000'000 + seq;
  f.tick = static_cast<std::uint32_t>(100 + seq);
  return f;
}

// Segments named by index in a temporary folder.
struct Dir {
  testkit::TempDir dir{"gl-irm-writer"};
  IrmWriter::PathFactory factory() {
    // The callback holds a pointer to this Dir, so the Dir must outlive the writer and must not be
    // moved. The tests declare it before the writer for that reason.
    return [this](std::uint32_t i) { return dir / ("seg_" + std::to_string(i) + ".irm"); };
  }
  std::string path(std::uint32_t i) const {
    return (dir / ("seg_" + std::to_string(i) + ".irm")).string();
  }
};

// 26 + 288 + 4 = 318 bytes. Adding a variable or changing the session info in small_layout() means
// changing this as well.
const std::uint64_t H = 26 + 2 * 144 + 4; // header of small_layout()
// 36 bytes, valid only for the default payload length of 12.
const std::uint64_t L = 24 + 12;          // one record of frame()

TEST(IrmWriter, TwoRecordsFillASegmentExactlyAndTheThirdOpensTheNext) {
  Dir d;
  // The cap is 318 + 72 = 390 bytes. A third record would bring the segment to 426, so it has to
  // go into the next one.
  auto w = IrmWriter::create(small_layout(), d.factory(), H + 2 * L);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->open_segment());
  EXPECT_EQ(w->bytes_written(), H);
  ASSERT_TRUE(w->write_frame(frame(0)));
  ASSERT_TRUE(w->write_frame(frame(1)));
  EXPECT_EQ(w->segment_index(), 0u);
  EXPECT_EQ(w->bytes_written(), H + 2 * L) << "a segment may reach the cap exactly";
  ASSERT_TRUE(w->write_frame(frame(2)));
  EXPECT_EQ(w->segment_index(), 1u);
  // Taking the list also empties it, which is why the second call further down returns only the
  // other segment.
  EXPECT_EQ(w->take_closed_segments(), std::vector<fs::path>{d.path(0)});
  ASSERT_TRUE(w->finish());
  // Finishing moves the index on just as a rotation does, from 1 to 2, although no new file is
  // opened.
  EXPECT_EQ(w->segment_index(), 2u);
  EXPECT_EQ(w->take_closed_segments(), std::vector<fs::path>{d.path(1)});

  const auto first = check_segment(file_bytes(d.path(0)));
  ASSERT_EQ(first.problem, "");
  EXPECT_EQ(file_bytes(d.path(0)).size(), H + 2 * L);
  ASSERT_EQ(first.records.size(), 2u);
  EXPECT_EQ(first.records[1].seq, 1u);
  EXPECT_EQ(first.records[1].tick, 101u);
  EXPECT_EQ(first.records[1].wall_ms, 1'700'000'000'001u);
  EXPECT_EQ(first.records[1].payload, frame(1).bytes);
  const auto second = check_segment(file_bytes(d.path(1)));
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.vars.size(), 2u) << "every segment carries the whole header";
  EXPECT_EQ(second.records[0].seq, 2u);
}

TEST(IrmWriter, RecordsLargerThanTheCapEachGetASegment) {
  Dir d;
  // The cap is 353 bytes, one less than a header and one record. A new segment must take its first
  // record even when that exceeds the cap, otherwise rotation would never come to an end.
  auto w = IrmWriter::create(small_layout(), d.factory(), H + L - 1);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->open_segment());
  for (std::uint64_t i = 0; i < 3; ++i)
    ASSERT_TRUE(w->write_frame(frame(i)));
  ASSERT_TRUE(w->finish());
  EXPECT_EQ(file_bytes(d.path(0)).size(), H) << "the first keeps only its header";
  for (std::uint32_t i = 1; i <= 3; ++i) {
    const auto bytes = file_bytes(d.path(i));
    EXPECT_EQ(bytes.size(), H + L);
    EXPECT_EQ(check_segment(bytes).records.size(), 1u);
  }
  // The header-only segment 0 is listed as well, together with the three that hold a record.
  EXPECT_EQ(w->take_closed_segments().size(), 4u);
}

TEST(IrmWriter, RecordsBiggerThanTheBufferAndManySmallOnesReadBackInOrder) {
  Dir d;
  // 64 MiB is far above the total written, so no rotation can disturb the test.
  auto w = IrmWriter::create(small_layout(), d.factory(), 64ull << 20);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->open_segment());
  // With the 24 header bytes, 8168 and 8169 give records of 8192 and 8193 bytes. The list also
  // mixes an empty payload and much larger ones, so buffered and direct writes alternate and their
  // order is put to the test.
  std::vector<std::size_t> sizes = {0, 10, 9000, 100, 8168, 8169, 30000, 1};
  for (std::size_t i = 0; i < sizes.size(); ++i)
    ASSERT_TRUE(w->write_frame(frame(i, sizes[i])));
  ASSERT_TRUE(w->finish());
  const auto s = check_segment(file_bytes(d.path(0)));
  ASSERT_EQ(s.problem, "");
  EXPECT_FALSE(s.truncated);
  ASSERT_EQ(s.records.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(s.records[i].payload, frame(i, sizes[i]).bytes) << i;
}

TEST(IrmWriter, FinishWithoutASegmentKeepsTheIndex) {
  Dir d;
  auto w = IrmWriter::create(small_layout(), d.factory(), 1000);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->finish());
  EXPECT_EQ(w->segment_index(), 0u);
  EXPECT_TRUE(w->take_closed_segments().empty());
  // With nothing written yet, the 36 bytes of the record fit under the cap of 1000. No rotation is
  // needed, and so none opens a file on the way.
  EXPECT_EQ(w->write_frame(frame(0)).error().to_string(), "invalid header: writer not open");
  // After a finish a record that would not fit under the cap from 0 opens the next segment.
  auto small = IrmWriter::create(small_layout(), d.factory(), 10);
  ASSERT_TRUE(small);
  // Here 36 bytes exceed the cap of 10, so the rotation itself opens segment 0 without a call to
  // open_segment.
  EXPECT_TRUE(small->write_frame(frame(0)));
  EXPECT_TRUE(fs::exists(d.path(0)));
}

TEST(IrmWriter, AZeroCapIsRefused) {
  Dir d;
  const auto w = IrmWriter::create(small_layout(), d.factory(), 0);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().to_string(), "invalid header: max_bytes must be > 0");
}

TEST(IrmWriter, AnExistingFileIsNeverWrittenOver) {
  Dir d;
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // writer tries the path.
  std::ofstream(d.path(0), std::ios::binary) << "someone else's file";
  auto w = IrmWriter::create(small_layout(), d.factory(), 1000);
  ASSERT_TRUE(w);
  const auto opened = w->open_segment();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, IrmError::Kind::Io);
  // Only the prefix is compared, because the rest of the message comes from the system.
  EXPECT_EQ(opened.error().to_string().rfind("io: ", 0), 0u);
  std::ifstream in(d.path(0));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
}

// Files that fail their n-th write (and, on request, the cut back after it).
class FailingFiles final : public SegmentFiles {
public:
  int fail_write = -1; // the number of the write call to fail (0-based, over all files)
  bool fail_truncate = false;
  int writes = 0;

  std::expected<std::unique_ptr<SegmentFile>, std::string>
  create_new(const fs::path& path) override {
    auto f = system_segment_files().create_new(path);
    if (!f)
      return f;
    return std::make_unique<File>(std::move(*f), *this);
  }

private:
  class File final : public SegmentFile {
  public:
    File(std::unique_ptr<SegmentFile> inner, FailingFiles& owner)
        : inner_(std::move(inner)), owner_(&owner) {}
    std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) override {
      // The counter goes up on each call, failing or not, so one setting fails exactly one write
      // and later writes go through. It starts at 0 and therefore does not meet the default of -1.
      if (owner_->writes++ == owner_->fail_write) {
        // Half of it reaches the disk, as a full disk or a pulled drive leaves it.
        (void)inner_->write_all(bytes.first(bytes.size() / 2));
        return std::unexpected(std::string("No space left on device (os error 28)"));
      }
      return inner_->write_all(bytes);
    }
    std::expected<void, std::string> truncate(std::uint64_t size) override {
      if (owner_->fail_truncate)
        return std::unexpected(std::string("Input/output error (os error 5)"));
      return inner_->truncate(size);
    }
    std::expected<void, std::string> close() override { return inner_->close(); }

  private:
    std::unique_ptr<SegmentFile> inner_;
    // Not owned. The FailingFiles object must outlive the files it creates, so the tests declare
    // it ahead of the writer.
    FailingFiles* owner_;
  };
};

TEST(IrmWriter, AFailedWriteIsCutBackToTheLastWholeRecord) {
  Dir d;
  FailingFiles files;
  auto w = IrmWriter::create(small_layout(), d.factory(), 1 << 20, files);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->open_segment()); // write 0: the header
  // Records larger than the buffer go straight to the file: writes 1..2, 3..4, then 5 fails.
  ASSERT_TRUE(w->write_frame(frame(0, 9000)));
  ASSERT_TRUE(w->write_frame(frame(1, 9000)));
  // Write 5 carries the 24 header bytes of the third record, so 12 of them reach the disk before
  // the error.
  files.fail_write = 5;
  const auto failed = w->write_frame(frame(2, 9000));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "io: No space left on device (os error 28)");
  // 318 + 2 × 9024 = 18366 bytes: the count goes back together with the file, so the next record
  // starts at the right place.
  EXPECT_EQ(w->bytes_written(), H + 2 * (24 + 9000));
  // The segment goes on after the failure.
  ASSERT_TRUE(w->write_frame(frame(3, 9000)));
  ASSERT_TRUE(w->finish());
  EXPECT_EQ(w->take_closed_segments(), std::vector<fs::path>{d.path(0)});
  const auto s = check_segment(file_bytes(d.path(0)));
  ASSERT_EQ(s.problem, "");
  EXPECT_FALSE(s.truncated) << "no half record is ever left in a segment";
  ASSERT_EQ(s.records.size(), 3u);
  // Sequence number 2 is missing from the file, because the writer does not retry the failed
  // record.
  EXPECT_EQ(s.records[2].seq, 3u);
}

TEST(IrmWriter, AFailedFlushAtRotationLeavesAWholeSegment) {
  Dir d;
  FailingFiles files;
  // The cap is 318 + 108 = 426 bytes, which three records fill exactly; the fourth forces the
  // rotation.
  auto w = IrmWriter::create(small_layout(), d.factory(), H + 3 * L, files);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->open_segment());
  for (std::uint64_t i = 0; i < 3; ++i)
    ASSERT_TRUE(w->write_frame(frame(i))); // buffered
  // The count of writes made so far is also the number of the next one.
  files.fail_write = files.writes;         // the flush of the rotation
  const auto failed = w->write_frame(frame(3));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(w->is_open());
  // The records that were only buffered are lost; the segment holds its header only, whole.
  EXPECT_EQ(w->take_closed_segments(), std::vector<fs::path>{d.path(0)});
  const auto s = check_segment(file_bytes(d.path(0)));
  EXPECT_EQ(s.problem, "");
  EXPECT_FALSE(s.truncated);
  EXPECT_TRUE(s.records.empty());
}

TEST(IrmWriter, ASegmentThatCannotBeCutBackIsNeverListed) {
  Dir d;
  FailingFiles files;
  files.fail_truncate = true;
  auto w = IrmWriter::create(small_layout(), d.factory(), 1 << 20, files);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->open_segment());
  // The header of the segment was write 0, so write 1 is the record header and write 2 its
  // payload. Half of the 9000 bytes stay in the file, since the cut back fails too.
  files.fail_write = files.writes + 1; // the payload of a record bigger than the buffer
  ASSERT_FALSE(w->write_frame(frame(0, 9000)));
  EXPECT_FALSE(w->write_frame(frame(1))) << "a damaged segment takes no more records";
  EXPECT_FALSE(w->finish());
  // Whoever works through the list of closed segments must not be handed a file that ends in half
  // a record.
  EXPECT_TRUE(w->take_closed_segments().empty());
}

TEST(IrmWriter, DroppingAWriterFlushesItsBuffer) {
  Dir d;
  {
    // The inner scope destroys the writer before the file is read. finish() is not called, so the
    // record can reach the disk only through the destructor.
    auto w = IrmWriter::create(small_layout(), d.factory(), 1 << 20);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->open_segment());
    ASSERT_TRUE(w->write_frame(frame(0)));
  }
  EXPECT_EQ(check_segment(file_bytes(d.path(0))).records.size(), 1u);
}

} // namespace
} // namespace gridlune::format_irm

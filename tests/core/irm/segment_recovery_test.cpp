// What a crash leaves in the recordings folder, settled at the next start: queued parts whose
// file is gone are forgotten, and the segments of a noted session that the queue never had are
// queued under that session and their file number, the one left open cut back to its last whole
// record. Everything else in the folder is left as it is.
#include <gtest/gtest.h>

#include <algorithm>

#include "gridlune/core/irm/segment_recovery.hpp"
#include "gridlune/core/irm/session_recorder.hpp"
#include "gridlune/platform/file_lock.hpp"
#include "gridlune/testkit/irm_check.hpp"
#include "irm_fixture.hpp"

namespace gridlune::core::irm {
namespace {

namespace fs = std::filesystem;
using records::PendingPart;

const format_irm::IrmLayout kLayout{{{"Speed", "", "m/s", 4, 0, 1, false}}, {'-', '\n'}, 2, 60};
const platform::LocalDateTime kStart{2026, 12, 17, 9, 30, 0};
constexpr std::uint64_t kHeader = 26 + 144 + 2;
constexpr std::uint64_t kRecord = 24 + 16;

struct RecoveryTest : ::testing::Test {
  testkit::TempDir tmp{"gridlune-irm-recovery"};
  fs::path root = tmp / "gridlune";
  fs::path recordings = root / "irm-recordings";
  fs::path queue_file = root / "irm-upload-queue.json";
  std::string base = recording_base_name("4711", kStart);
  records::IrmPartMeta meta = test::meta("session-of-4711");

  RecoveryTest() { fs::create_directories(recordings); }

  // Records `frames` frames, two to a segment, as a session killed at the end would leave them.
  std::vector<fs::path> record(int frames) {
    auto r = SessionRecorder::open(recordings, "4711", kStart, std::make_shared<CreatedPaths>(),
                                   std::make_shared<std::atomic<std::uint32_t>>(0),
                                   kHeader + 2 * kRecord, kLayout);
    EXPECT_TRUE(r.has_value());
    for (int i = 0; i < frames; ++i)
      EXPECT_TRUE(r->write_frame(
          kLayout, {std::vector<std::uint8_t>(16, 1), static_cast<std::uint64_t>(i), 0, 0}));
    auto all = r->finish();
    return all.value_or(std::vector<fs::path>{});
  }
  std::unique_ptr<IrmUploader> start() {
    IrmUploaderServices s;
    s.queue_file = queue_file;
    s.recordings_dir = recordings;
    return std::make_unique<IrmUploader>(std::move(s));
  }
};

TEST_F(RecoveryTest, SegmentsLeftOutOfTheQueueAreQueuedUnderTheirSessionAndNumber) {
  ASSERT_TRUE(write_session_note(recordings, base, meta));
  const auto segs = record(8); // two frames to each of 000 to 003
  ASSERT_EQ(segs.size(), 4u);
  // 000 went up (its file is gone, its part was still named); 001 is queued; 002 was closed but
  // never queued; 003 was open at the kill and ends inside a record.
  fs::remove(segs[0]);
  test::put(queue_file, PendingPart::write_queue(std::vector{PendingPart{segs[0], meta, 0, 0, 0},
                                                             PendingPart{segs[1], meta, 1, 2, 9}})
                            .value());
  fs::resize_file(segs[3], kHeader + kRecord + 10);
  // Not ours to send: a segment of a session without a note, a stub cut inside its header, and
  // files that are no segments at all.
  const fs::path unnoted = recordings / segment_file_name(recording_base_name("99", kStart), 0);
  fs::copy_file(segs[2], unnoted);
  ASSERT_TRUE(write_session_note(recordings, "stubby", meta));
  const fs::path stub = recordings / "stubby_000.irm";
  test::put(stub, std::string_view("IRM", 3));
  test::put(recordings / (base + "_x.irm"), "x");
  test::put(recordings / "readme.txt", "mine");
  logging::LogCapture log;

  auto up = start();

  EXPECT_EQ(up->queue().waiting(), (std::vector<PendingPart>{PendingPart{segs[1], meta, 1, 2, 9},
                                                             PendingPart{segs[2], meta, 2, 0, 0},
                                                             PendingPart{segs[3], meta, 3, 0, 0}}));
  EXPECT_EQ(PendingPart::read_queue(test::slurp(queue_file)).value(), up->queue().waiting());
  EXPECT_EQ(up->recovered().queued, (std::vector<fs::path>{segs[2], segs[3]}));
  EXPECT_EQ(up->recovered().cut, std::vector<fs::path>{segs[3]});
  EXPECT_EQ(up->recovered().skipped, std::vector<fs::path>{stub});
  EXPECT_EQ(fs::file_size(segs[3]), kHeader + kRecord) << "cut back to its last whole record";
  EXPECT_EQ(testkit::check_segment(testkit::file_bytes(segs[3].string())).problem, "");
  EXPECT_EQ(fs::file_size(segs[2]), kHeader + 2 * kRecord) << "a closed segment is not changed";
  EXPECT_FALSE(fs::exists(session_note_path(recordings, base))) << "every segment is queued";
  EXPECT_EQ(test::slurp(stub), "IRM");
  EXPECT_TRUE(fs::exists(unnoted));
  EXPECT_EQ(test::slurp(recordings / "readme.txt"), "mine");
  EXPECT_FALSE(test::lines_with(log, "已上传或已删除").empty());

  // A second start finds nothing more to do.
  up.reset();
  auto again = start();
  EXPECT_TRUE(again->recovered().queued.empty());
  EXPECT_EQ(again->queue().waiting().size(), 3u);
}

TEST_F(RecoveryTest, NothingIsTidiedWhileAnotherProcessOwnsTheQueue) {
  ASSERT_TRUE(write_session_note(recordings, base, meta));
  const auto segs = record(1);
  const PendingPart gone{recordings / "gone_000.irm", meta, 0, 0, 0};
  test::put(queue_file, PendingPart::write_queue(std::vector{gone}).value());
  // The other copy of the program may be writing that segment right now.
  auto other = platform::LockableFile::open(fs::path(queue_file.string() + ".lock"));
  ASSERT_TRUE(other.has_value()) << other.error();
  ASSERT_TRUE(other->try_lock_exclusive());

  auto up = start();
  EXPECT_EQ(up->queue().waiting(), std::vector<PendingPart>{gone});
  EXPECT_TRUE(up->recovered().queued.empty());
  EXPECT_TRUE(fs::exists(session_note_path(recordings, base)));
}

TEST(SegmentName, Cases) {
  struct Case {
    const char* name;
    bool ok;
    const char* base;
    std::uint32_t number;
  };
  const Case cases[] = {
      {"123_20240131_201502_000.irm", true, "123_20240131_201502", 0},
      {"123_20240131_201502_1000.irm", true, "123_20240131_201502", 1000},
      {"a_b_042.irm", true, "a_b", 42},
      {"a_42.irm", false, "", 0},
      {"a_0x1.irm", false, "", 0},
      {"_000.irm", false, "", 0},
      {"a_000.irm.tmp", false, "", 0},
      {"a_000.ibt", false, "", 0},
      {"a_99999999999.irm", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_segment_name(c.name);
    ASSERT_EQ(got.has_value(), c.ok);
    if (got) {
      EXPECT_EQ(got->base, c.base);
      EXPECT_EQ(got->number, c.number);
    }
  }
}

} // namespace
} // namespace gridlune::core::irm

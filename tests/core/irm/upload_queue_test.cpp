// The persistent queue: what a restart finds, what a damaged file keeps, which paths may be
// queued at all, and that a part being attempted stays in the file until it is settled.
#include <gtest/gtest.h>

#include "gridlune/core/irm/upload_queue.hpp"
#include "gridlune/core/records/upload_queue.hpp"
#include "irm_fixture.hpp"

namespace gridlune::core::irm {
namespace {

namespace fs = std::filesystem;
using records::PendingPart;
using test::put;
using test::slurp;

// Members are initialised in declaration order and each path is built from the one before, so tmp,
// root, recordings and file must stay in this order.
struct QueueTest : ::testing::Test {
  testkit::TempDir tmp{"gridlune-irm-queue"};
  fs::path root = tmp / "gridlune";
  fs::path recordings = root / "irm-recordings";
  fs::path file = root / "irm-upload-queue.json";
  logging::LogCapture log;

  // Reads the file as a restart would. A failed parse is reported with the raw text and then
  // yields an empty list, since a fatal assertion cannot be used in a function that returns a
  // value.
  std::vector<PendingPart> on_disk() const {
    auto parts = PendingPart::read_queue(slurp(file));
    EXPECT_TRUE(parts.has_value()) << slurp(file);
    return parts.value_or(std::vector<PendingPart>{});
  }
  // The defaults for attempts and next match a part that was just enqueued, so part("a.irm", 1)
  // equals what enqueue stores for that name and index.
  PendingPart part(const std::string& name, std::uint32_t index = 1, std::uint32_t attempts = 0,
                   std::uint64_t next = 0) const {
    return PendingPart{recordings / name, test::meta(), index, attempts, next};
  }
  std::string text_of(std::vector<PendingPart> parts) const {
    return PendingPart::write_queue(parts).value();
  }
};

// The inner scope destroys the first queue before the second one loads, so the second can know the
// parts only from the file.
TEST_F(QueueTest, EnqueueWritesTheWholeQueueAndARestartReadsIt) {
  {
    UploadQueue q(file, recordings);
    EXPECT_FALSE(fs::exists(file)) << "loading writes nothing";
    EXPECT_TRUE(q.enqueue(recordings / "a.irm", test::meta(), 1));
    EXPECT_TRUE(q.enqueue(recordings / "b.irm", test::meta(), 2));
  }
  EXPECT_EQ(slurp(file), text_of({part("a.irm", 1), part("b.irm", 2)}))
      << "a compact array in queue order";
  UploadQueue again(file, recordings);
  EXPECT_EQ(again.waiting(), (std::vector<PendingPart>{part("a.irm", 1), part("b.irm", 2)}));
}

TEST_F(QueueTest, APartBeingAttemptedStaysInTheFileUntilSettled) {
  UploadQueue q(file, recordings);
  q.enqueue(recordings / "a.irm", test::meta(), 1);
  q.enqueue(recordings / "b.irm", test::meta(), 2);
  // A fresh part has retry time 0 and is therefore due at time 0; of several due parts the one at
  // the front is taken.
  auto taken = q.take_due(0);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->path, recordings / "a.irm");
  // Another change while a.irm is out: the file still names it, so a crash now loses nothing.
  q.enqueue(recordings / "c.irm", test::meta(), 3);
  EXPECT_EQ(on_disk(),
            (std::vector<PendingPart>{part("a.irm", 1), part("b.irm", 2), part("c.irm", 3)}));
  EXPECT_EQ(q.counts().pending, 2u) << "the attempted part is not pending";

  // The caller sets the attempt count and the retry time; settle_failed stores them as given and
  // the part keeps its place ahead of b.irm and c.irm.
  auto failed = *taken;
  failed.attempts = 1;
  failed.next_retry_ms = 5000;
  q.settle_failed(failed);
  EXPECT_EQ(on_disk(), (std::vector<PendingPart>{part("a.irm", 1, 1, 5000), part("b.irm", 2),
                                                 part("c.irm", 3)}));
  EXPECT_EQ(q.counts().retrying, 1u);

  // Not due yet: the parts behind it go first.
  auto next = q.take_due(4999);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->path, recordings / "b.irm");
  q.settle_uploaded(*next);
  EXPECT_EQ(on_disk(), (std::vector<PendingPart>{part("a.irm", 1, 1, 5000), part("c.irm", 3)}));
}

// Unlike settle_failed, put_back counts no attempt and sets no delay: the part is again first in
// line, as if it had never been taken.
TEST_F(QueueTest, PutBackKeepsThePartFirstAndUnchanged) {
  UploadQueue q(file, recordings);
  q.enqueue(recordings / "a.irm", test::meta(), 1);
  q.enqueue(recordings / "b.irm", test::meta(), 2);
  auto taken = q.take_due(0);
  q.put_back(*taken);
  EXPECT_EQ(q.waiting(), (std::vector<PendingPart>{part("a.irm", 1), part("b.irm", 2)}));
  EXPECT_EQ(on_disk(), q.waiting());
}

// Each case loads one file content into a new queue and checks what survives, whether the original
// was moved aside, and what the rewritten file holds.
TEST_F(QueueTest, StartsFromWhatTheFileHolds) {
  struct Case {
    const char* what;
    std::string text; // empty: no file
    std::vector<PendingPart> kept;
    bool set_aside; // the file was moved to .bad
  };
  const std::string good = text_of({part("a.irm", 1), part("b.irm", 2, 3, 99)});
  // The middle element has an empty meta and cannot be read; the valid elements on both sides show
  // that reading goes on past it.
  const std::string one_bad_element =
      "[" + part("a.irm", 1).serialize().value() +
      R"(,{"path":"x","meta":{},"part_index":1,"attempts":0,"next_retry_ms":0},)" +
      part("c.irm", 3).serialize().value() + "]";
  // Written by hand because serialize would include attempts. generic_string gives forward
  // slashes, so a Windows path puts no backslashes into the JSON string.
  const std::string missing_attempts =
      R"([{"path":")" + (recordings / "a.irm").generic_string() +
      R"(","meta":{"session_id":"s","driver_name":"","track_name":"","track_id":"","season_id":"","series_id":"","subsession_id":""},"part_index":1,"next_retry_ms":0}])";
  const Case cases[] = {
      {"no file", "", {}, false},
      {"a whole queue", good, {part("a.irm", 1), part("b.irm", 2, 3, 99)}, false},
      {"one damaged element keeps the others",
       one_bad_element,
       {part("a.irm", 1), part("c.irm", 3)},
       true},
      {"a record without attempts", missing_attempts, {}, true},
      {"not JSON at all", "[{\"path\":", {}, true},
      {"not an array", R"({"path":"a"})", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's files, so "no file" really starts with nothing on disk.
    fs::remove_all(root);
    fs::remove(fs::path(file.string() + ".bad"));
    if (!c.text.empty())
      put(file, c.text);
    UploadQueue q(file, recordings);
    EXPECT_EQ(q.waiting(), c.kept);
    EXPECT_EQ(fs::exists(file.string() + ".bad"), c.set_aside);
    if (c.set_aside) {
      EXPECT_EQ(slurp(file.string() + ".bad"), c.text) << "the damaged file is kept whole";
      // This holds for the wholly unreadable files too: they are replaced by a valid empty queue,
      // so the next start does not meet the same damage again.
      EXPECT_EQ(on_disk(), c.kept) << "what could be read is written back at once";
    }
  }
  EXPECT_FALSE(test::lines_with(log, "irm-upload-queue.json 无法读取").empty());
}

TEST_F(QueueTest, OnlySegmentsInsideTheRecordingsFolderAreQueued) {
  const fs::path outside = tmp / "elsewhere" / "notes.txt";
  put(outside, "precious");
  // The second path begins with the recordings folder but resolves to the queue file itself, and
  // the third is the folder and not something in it. Both must be dropped along with the plainly
  // outside path.
  const std::vector<PendingPart> stored = {
      PendingPart{outside, test::meta(), 1, 0, 0},
      PendingPart{recordings / ".." / "irm-upload-queue.json", test::meta(), 2, 0, 0},
      PendingPart{recordings, test::meta(), 3, 0, 0},
      part("ok.irm", 4),
  };
  put(file, text_of(stored));
  UploadQueue q(file, recordings);
  EXPECT_EQ(q.waiting(), (std::vector<PendingPart>{part("ok.irm", 4)}));
  EXPECT_EQ(on_disk(), q.waiting()) << "the dropped entries leave the file too";
  EXPECT_EQ(test::lines_with(log, "不在录制目录内").size(), 3u);

  EXPECT_FALSE(q.enqueue(outside, test::meta(), 9));
  // sub/.. leads back to recordings and the next .. to root, so this resolves to root/x.irm,
  // outside the folder.
  EXPECT_FALSE(q.enqueue(recordings / "sub" / ".." / ".." / "x.irm", test::meta(), 9));
  // Subfolders are allowed, and neither sub nor y.irm was created here: acceptance depends on the
  // path, not on the file being present.
  EXPECT_TRUE(q.enqueue(recordings / "sub" / "y.irm", test::meta(), 9));
  EXPECT_EQ(slurp(outside), "precious");
}

// Paths are compared by whole components after .. is resolved: /r/irm-other shares the leading
// text /r/irm but is a different folder. The folder does not count as inside itself, and an empty
// path or folder gives false.
TEST(PathInside, Cases) {
  struct Case {
    fs::path path;
    fs::path folder;
    bool inside;
  };
  const Case cases[] = {
      {"/r/irm/a.irm", "/r/irm", true},
      {"/r/irm/s/a.irm", "/r/irm", true},
      {"/r/irm", "/r/irm", false},
      {"/r/irm/../a.irm", "/r/irm", false},
      {"/r/irm-other/a.irm", "/r/irm", false},
      {"/r/a.irm", "/r/irm", false},
      {"", "/r/irm", false},
      {"/r/irm/a.irm", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

} // namespace
} // namespace gridlune::core::irm

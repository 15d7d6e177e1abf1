/*
 * Checks how one recording session is cut into numbered .irm segments, by writing real files into
 * a temporary folder and reading them back with the testkit. A Rig opens the recorder with a byte
 * cap; the tests then push frames with write_frame, drain the segments closed so far with
 * take_closed, and get the last one from finish. Rotation caps are sums of the header and record
 * sizes H and L, so the frame that causes a rotation is known beforehand. The remaining tests
 * cover refused opens and how file names are formed.
 */
#include "gridlune/core/irm/session_recorder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gridlune/testkit/irm_check.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::irm {
namespace {

namespace fs = std::filesystem;
using format_irm::CapturedFrame;
using format_irm::IrmLayout;

// The info text goes in byte for byte, so the default adds exactly 4 bytes to the header, which H
// relies on.
IrmLayout layout_with(std::vector<format_irm::IrmVarHeader> vars, std::string info = "---\n") {
  return IrmLayout{std::move(vars), {info.begin(), info.end()}, 2, 60};
}
IrmLayout layout_a() {
  return layout_with({{"Speed", "", "m/s", 4, 0, 1, false}});
}
// One variable more than layout_a(), which is enough to force a new file and makes the header 144
// bytes longer.
IrmLayout layout_b() {
  return layout_with({{"Speed", "", "m/s", 4, 0, 1, false}, {"Gear", "", "", 2, 4, 1, false}});
}

// The payload is 16 bytes whatever seq is, so each record takes L bytes and the rotation sums
// hold.
CapturedFrame frame(std::uint64_t seq) {
  return {std::vector<std::uint8_t>(16, 7), seq, 1000 + seq, 5};
}

const platform::LocalDateTime kStart{2024, 1, 31, 20, 15, 2};

// The recorder gets a share of created, so a test can read from it which files were made and in
// what order.
struct Rig {
  testkit::TempDir dir{"gl-irm-rec"};
  std::shared_ptr<CreatedPaths> created = std::make_shared<CreatedPaths>();
  std::shared_ptr<std::atomic<std::uint32_t>> counter =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  std::expected<SessionRecorder, std::string>
  open(std::uint64_t max_bytes, const IrmLayout& layout = layout_a(), std::string id = "123") {
    return SessionRecorder::open(dir.path(), std::move(id), kStart, created, counter, max_bytes,
                                 layout);
  }
  // Spells the expected name out without segment_file_name. The padding holds for n below 100: 7
  // gives 007, 12 gives 012.
  fs::path file(std::uint32_t n) const {
    return dir /
           ("123_20240131_201502_" + std::string(n < 10 ? "00" : "0") + std::to_string(n) + ".irm");
  }
};

// Header of layout_a(): 144 for its one variable and 4 for the info text on top of 26, so 174
// bytes.
const std::uint64_t H = 26 + 144 + 4;
// One record: the 16 payload bytes of frame() plus 24 more, so 40 bytes.
const std::uint64_t L = 24 + 16;

TEST(SessionRecorder, TheFirstFileExistsAtOnceWithItsName) {
  Rig rig;
  auto r = rig.open(1 << 20);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(rig.file(0)));
  ASSERT_EQ(rig.created->paths.size(), 1u);
  EXPECT_EQ(rig.created->paths[0].filename(), "123_20240131_201502_000.irm");
  // A session that ends before its first frame leaves one header-only segment.
  const auto closed = r->finish();
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, std::vector<fs::path>{rig.file(0)});
  EXPECT_EQ(testkit::check_segment(testkit::file_bytes(rig.file(0).string())).records.size(), 0u);
}

TEST(SessionRecorder, RotationsCloseFilesInOrder) {
  Rig rig;
  // 174 + 80 = 254 bytes: two records fit exactly, and a third would need 294.
  auto r = rig.open(H + 2 * L);
  ASSERT_TRUE(r);
  std::vector<std::vector<fs::path>> closed_after;
  for (std::uint64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(r->write_frame(layout_a(), frame(i)));
    // Draining after each write shows which frame closed a segment. If 000 closed as soon as it
    // was full, it would appear at index 1 and leave index 2 empty.
    closed_after.push_back(r->take_closed());
  }
  // Frames 0,1 in 000; 2,3 in 001; 4 in 002.
  EXPECT_EQ(closed_after[2], std::vector<fs::path>{rig.file(0)});
  EXPECT_EQ(closed_after[4], std::vector<fs::path>{rig.file(1)});
  const auto last = r->finish();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, std::vector<fs::path>{rig.file(2)});
  EXPECT_EQ(testkit::check_segment(testkit::file_bytes(rig.file(1).string())).records[1].seq, 3u);
}

TEST(SessionRecorder, ALayoutChangeStartsANewFileAndTheNumberingRunsOn) {
  Rig rig;
  const std::uint64_t hb = H + 144; // header of layout_b()
  // 318 + 80 = 398 bytes. Under layout_a() two frames reach only 254, so the close at frame 2
  // comes from the layout change and not from the cap.
  auto r = rig.open(hb + 2 * L);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->write_frame(layout_a(), frame(0)));
  // Only the session info changed: same file.
  ASSERT_TRUE(r->write_frame(layout_with(layout_a().var_headers, "other text"), frame(1)));
  EXPECT_TRUE(r->take_closed().empty());
  ASSERT_TRUE(r->write_frame(layout_b(), frame(2)));
  EXPECT_EQ(r->take_closed(), std::vector<fs::path>{rig.file(0)});
  EXPECT_EQ(testkit::check_segment(testkit::file_bytes(rig.file(0).string())).records.size(), 2u);
  // The new writer fills 001 exactly, then rotates to 002, repeating the new header.
  ASSERT_TRUE(r->write_frame(layout_b(), frame(3)));
  EXPECT_TRUE(r->take_closed().empty());
  ASSERT_TRUE(r->write_frame(layout_b(), frame(4)));
  EXPECT_EQ(r->take_closed(), std::vector<fs::path>{rig.file(1)});
  const auto second = testkit::check_segment(testkit::file_bytes(rig.file(1).string()));
  EXPECT_EQ(second.vars.size(), 2u) << "the new file has the new header";
  EXPECT_EQ(second.records.size(), 2u);
  ASSERT_EQ(rig.created->paths.size(), 3u);
  EXPECT_EQ(rig.created->paths[2], rig.file(2));
  EXPECT_EQ(*r->finish(), std::vector<fs::path>{rig.file(2)});
}

TEST(SessionRecorder, AfterFinishNothingIsWritten) {
  Rig rig;
  auto r = rig.open(1 << 20);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->finish());
  EXPECT_EQ(r->write_frame(layout_a(), frame(0)).error(), "SessionRecorder 已收尾，不能再写帧");
  // A second finish succeeds with an empty list, so the last segment is not handed over twice.
  const auto again = r->finish();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(SessionRecorder, AZeroCapCreatesNoFile) {
  Rig rig;
  const auto r = rig.open(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "创建 Writer 失败: invalid header: max_bytes must be > 0");
  EXPECT_TRUE(fs::is_empty(rig.dir.path()));
}

TEST(SessionRecorder, AnExistingFileIsNotOverwritten) {
  Rig rig;
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // recorder tries the same name.
  std::ofstream(rig.file(0), std::ios::binary) << "keep me";
  const auto r = rig.open(1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("创建 Writer 失败: io: ", 0), 0u) << r.error();
  std::ifstream in(rig.file(0));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

TEST(SessionRecorder, TheSessionIdIsMadeSafeForAFileName) {
  // Replacement works per byte: the two-byte é becomes two underscores. An empty id gets a fixed
  // word, so the name never starts with the bare separator.
  const std::pair<const char*, const char*> cases[] = {
      {"123", "123"},
      {"../../etc/passwd", "______etc_passwd"},
      {"a\\b/c:d", "a_b_c_d"},
      {"..", "__"},
      {"", "session"},
      {"x\ny\x01", "x_y_"},
      {"-7", "-7"},
      {"caf\xc3\xa9", "caf__"},
  };
  for (const auto& [id, safe] : cases)
    EXPECT_EQ(file_safe_session_id(id), safe) << id;
  EXPECT_EQ(file_safe_session_id(std::string(200, 'z')).size(), 64u);
  Rig rig;
  auto r = rig.open(1 << 20, layout_a(), "../evil");
  ASSERT_TRUE(r);
  ASSERT_EQ(rig.created->paths.size(), 1u);
  EXPECT_EQ(rig.created->paths[0], rig.dir / "___evil_20240131_201502_000.irm");
}

TEST(SessionRecorder, NamesCarryAtLeastThreeDigits) {
  // Three digits are a minimum width, not a limit: 1000 keeps all four.
  EXPECT_EQ(segment_file_name("b", 7), "b_007.irm");
  EXPECT_EQ(segment_file_name("b", 999), "b_999.irm");
  EXPECT_EQ(segment_file_name("b", 1000), "b_1000.irm");
  EXPECT_EQ(recording_base_name("42", {2025, 12, 1, 5, 6, 7}), "42_20251201_050607");
}

} // namespace
} // namespace gridlune::core::irm

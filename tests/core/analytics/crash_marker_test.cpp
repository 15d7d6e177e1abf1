#include "gridlune/core/analytics/crash_marker.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "analytics_testing.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::analytics {
namespace {

using namespace test;

constexpr std::uint64_t kNow = 1'714'530'030'123;
constexpr std::string_view kVersion = "1.0.1";
const std::string kThisRun =
    R"({"startedAtMs":1714530030123,"appVersion":"1.0.1","panicRecorded":false})";

struct MarkerCase {
  const char* name;
  std::optional<std::string> previous; // absent: no marker file
  bool unclean;
  std::uint64_t previous_started;
  std::string level; // of the one line logged, empty when nothing is
  std::string line;  // its text, or its beginning for a parse failure
  friend void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }
};

class MarkerTable : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerTable, JudgesThePreviousRunAndWritesThisOne) {
  const auto& c = GetParam();
  const gridlune::testkit::TempDir dir("gridlune-marker");
  const fs::path folder = dir / "analytics";
  if (c.previous)
    write_text(folder / "session.json", *c.previous);
  logging::LogCapture capture;

  const MarkerOpening opening = open_session_marker(folder, kVersion, kNow);

  ASSERT_TRUE(opening.marker->active());
  EXPECT_EQ(opening.marker->started_at_ms(), kNow);
  EXPECT_EQ(opening.previous_unclean, c.unclean);
  if (c.unclean) {
    EXPECT_EQ(opening.previous_started_at_ms, c.previous_started);
  }
  EXPECT_EQ(slurp(folder / "session.json"), kThisRun);

  std::vector<std::string> lines;
  for (const char* level : {"INFO", "WARN", "ERROR"})
    for (auto& l : logged(capture, level, kCrashTarget))
      lines.push_back(std::string(level) + " " + l);
  if (c.level.empty()) {
    EXPECT_TRUE(lines.empty()) << lines[0];
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.level + " " + c.line, 0), 0u) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerTable,
    ::testing::Values(
        MarkerCase{"NoFile", std::nullopt, false, 0, "", ""},
        MarkerCase{"EmptyAfterCleanExit", "", false, 0, "", ""},
        MarkerCase{"OnlyWhiteSpace", " \r\n\t ", false, 0, "", ""},
        MarkerCase{"FullUnmarkedSameVersion",
                   R"({"startedAtMs":1700000000000,"appVersion":"1.0.1","panicRecorded":false})",
                   true, 1'700'000'000'000, "", ""},
        MarkerCase{"SurroundedByWhiteSpace",
                   "\n {\"startedAtMs\":5,\"appVersion\":\"1.0.1\",\"panicRecorded\":false} \n",
                   true, 5, "", ""},
        MarkerCase{"ArrayForm", R"([42,"1.0.1",false])", true, 42, "", ""},
        MarkerCase{"OlderVersion",
                   R"({"startedAtMs":1700000000000,"appVersion":"1.0.0","panicRecorded":false})",
                   false, 0, "INFO",
                   "上次会话标记版本为 1.0.0（当前 1.0.1），按升级重启处理，不补报异常结束"},
        MarkerCase{"PanicAlreadyReported",
                   R"({"startedAtMs":1700000000000,"appVersion":"1.0.1","panicRecorded":true})",
                   false, 0, "", ""},
        MarkerCase{"InvalidJson", "{\"startedAtMs\":", false, 0, "WARN",
                   "会话标记解析失败（不补报异常结束）: "},
        MarkerCase{"MissingKey", R"({"startedAtMs":1,"appVersion":"1.0.1"})", false, 0, "WARN",
                   "会话标记解析失败（不补报异常结束）: missing field `panicRecorded`"},
        MarkerCase{"NotUtf8", "\xff\xfe", false, 0, "", ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(CrashMarker, MarksPanicAndEmptiesAtCleanExit) {
  const gridlune::testkit::TempDir dir("gridlune-marker");
  {
    MarkerOpening run = open_session_marker(dir.path(), kVersion, kNow);
    mark_panic_recorded(*run.marker, kVersion);
    EXPECT_EQ(slurp(dir / "session.json"),
              R"({"startedAtMs":1714530030123,"appVersion":"1.0.1","panicRecorded":true})");
    mark_clean_exit(*run.marker);
    EXPECT_EQ(slurp(dir / "session.json"), "");
    // Marking again after emptying writes from the start, never after a gap.
    write_marker(*run.marker, MarkerContent{7, "1.0.1", false});
    EXPECT_EQ(slurp(dir / "session.json"),
              R"({"startedAtMs":7,"appVersion":"1.0.1","panicRecorded":false})");
    mark_clean_exit(*run.marker);
  }
  const MarkerOpening next = open_session_marker(dir.path(), kVersion, kNow + 1);
  EXPECT_FALSE(next.previous_unclean) << "a clean exit is no abnormal end";
}

TEST(CrashMarker, SecondInstanceFindsItLockedAndTouchesNothing) {
  const gridlune::testkit::TempDir dir("gridlune-marker");
  const MarkerOpening first = open_session_marker(dir.path(), kVersion, kNow);
  ASSERT_TRUE(first.marker->active());
  logging::LogCapture capture;

  MarkerOpening second = open_session_marker(dir.path(), kVersion, kNow + 1000);

  EXPECT_FALSE(second.marker->active());
  EXPECT_FALSE(second.previous_unclean);
  const auto infos = logged(capture, "INFO", kCrashTarget);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].rfind("会话标记已被其他实例持有（", 0), 0u) << infos[0];
  EXPECT_NE(infos[0].find("），本次不参与崩溃检测"), std::string::npos) << infos[0];
  mark_panic_recorded(*second.marker, kVersion);
  mark_clean_exit(*second.marker);
  EXPECT_EQ(slurp(dir / "session.json"), kThisRun) << "the first instance's content stays";
}

TEST(CrashMarker, UnusableFolderSitsCrashDetectionOut) {
  const gridlune::testkit::TempDir dir("gridlune-marker");
  write_text(dir / "analytics", "a file, not a folder");
  logging::LogCapture capture;

  MarkerOpening opening = open_session_marker(dir / "analytics", kVersion, kNow);

  EXPECT_FALSE(opening.marker->active());
  EXPECT_FALSE(opening.previous_unclean);
  const auto warnings = logged(capture, "WARN", kCrashTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("打开会话标记失败（本次不参与崩溃检测）: ", 0), 0u) << warnings[0];
  mark_clean_exit(*opening.marker);
  EXPECT_EQ(slurp(dir / "analytics"), "a file, not a folder");
}

// A marker that is another file's second name would empty that file at the next clean exit: it
// is set aside (the other name keeps its content) and a marker of its own is made.
TEST(CrashMarker, AMarkerWithAnotherNameIsSetAsideAndMadeAnew) {
  const gridlune::testkit::TempDir dir("gridlune-marker");
  const fs::path folder = dir / "analytics";
  write_text(dir / "notes.txt", "precious");
  fs::create_directories(folder);
  fs::create_hard_link(dir / "notes.txt", folder / "session.json");
  logging::LogCapture capture;

  MarkerOpening opening = open_session_marker(folder, kVersion, kNow);

  ASSERT_TRUE(opening.marker->active());
  EXPECT_FALSE(opening.previous_unclean);
  EXPECT_EQ(slurp(folder / "session.json"), kThisRun);
  mark_clean_exit(*opening.marker);
  EXPECT_EQ(slurp(folder / "session.json"), "");
  EXPECT_EQ(slurp(dir / "notes.txt"), "precious");
  EXPECT_EQ(slurp(folder / "session.json.bad"), "precious");
  const auto warnings = logged(capture, "WARN", kCrashTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("session.json 无法读取（file has other hard links），已移至 ", 0), 0u)
      << warnings[0];
}

} // namespace
} // namespace gridlune::core::analytics

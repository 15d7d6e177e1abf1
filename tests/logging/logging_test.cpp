/*
 * Drives the logger through its process-wide functions and reads back what reached each target:
 * the in-memory capture, standard output, the interface sink and the log file. Since init replaces
 * the targets for the whole process, a test selects its own at the start and the fixture restores
 * the defaults afterwards. File tests call init again to stand for a new program start, or to move
 * the logger off a file before its temporary folder goes. The size tests work out the expected
 * file length from the captured lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "gridlune/logging/capture.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/logging/setup.hpp"
#include "gridlune/platform/event_sink.hpp"
#include "gridlune/platform/local_time.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::logging {
namespace {

namespace fs = std::filesystem;

// The target appears in lines exactly as given; the patterns and the byte counts below depend on
// this text.
constexpr std::string_view kTarget = "gridlune_pc_lib::core::auth::refresher";

// Binary mode keeps line feeds untranslated, so sizes and patterns match the bytes on disk. A file
// that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The directory order is unspecified; the callers expect a single name, so no sorting is needed.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  return out;
}

// Targets without standard output (which would flood the test's own output).
Targets quiet(std::optional<fs::path> logs_dir = std::nullopt,
              std::uint64_t max_file_bytes = kMaxLogFileBytes) {
  // Without a folder argument no file target is set, which is how tests let go of a log file.
  Targets t;
  t.standard_output = false;
  t.logs_dir = std::move(logs_dir);
  t.max_file_bytes = max_file_bytes;
  return t;
}

// Every test leaves the logger as a fresh process has it.
class Logging : public ::testing::Test {
protected:
  // This runs after the test body's locals are gone, so it comes too late to release a file inside
  // a TempDir; those tests switch targets themselves. The interface sink is set apart from init
  // and is cleared separately.
  void TearDown() override {
    init({});
    set_interface_sink(nullptr);
  }
};

TEST_F(Logging, LineFormatCarriesLocalDateTimeLevelAndTarget) {
  init(quiet());
  LogCapture capture;
  // The clock is read on both sides of the logging calls, because the exact second of a line
  // cannot be known in advance.
  const auto before = platform::local_now();
  info(kTarget, "刷新请求 {} {}", "sent", 42);
  warn("gridlune_pc_lib::core::irm::manager", "w");
  error("gridlune_pc_lib::commands::window", "e");
  debug(kTarget, "dropped");
  trace(kTarget, "dropped");
  const auto after = platform::local_now();

  const auto lines = capture.lines();
  // Five calls give three lines: debug and trace are below the enabled level.
  ASSERT_EQ(lines.size(), 3u);
  const std::regex shape(
      R"(\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[INFO\]\[gridlune_pc_lib::core::auth::refresher\] 刷新请求 sent 42)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
  // Local time: the stamp lies between two readings of the local clock.
  const auto stamp = [&](int i) { return std::stoi(m[i].str()); };
  // Times are compared as seconds of the day. Across midnight the readings could be 23:59:59 and
  // 00:00:00, or 86399 and 0; the range is then empty and the check is skipped.
  const auto as_seconds = [](int h, int mi, int s) { return h * 3600 + mi * 60 + s; };
  // Either year is accepted, in case the new year begins between the two readings.
  EXPECT_TRUE(stamp(1) == before.year || stamp(1) == after.year);
  const int t = as_seconds(stamp(4), stamp(5), stamp(6));
  const int lo = as_seconds(before.hour, before.minute, before.second);
  const int hi = as_seconds(after.hour, after.minute, after.second);
  if (lo <= hi) { // not across midnight
    EXPECT_TRUE(lo <= t && t <= hi) << lines[0];
  }

  EXPECT_TRUE(lines[1].ends_with("[WARN][gridlune_pc_lib::core::irm::manager] w")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("[ERROR][gridlune_pc_lib::commands::window] e")) << lines[2];
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_TRUE(enabled(Level::Info));
}

TEST_F(Logging, StandardOutputGetsEachLineWithALineFeed) {
  init({});
  ::testing::internal::CaptureStdout();
  info(kTarget, "one");
  info(kTarget, "two");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The three repeated groups are the date, the time and the level. The whole output must match,
  // so extra text or a missing line feed fails.
  const std::regex shape(R"((\[[^\]]+\]){3}\[gridlune_pc_lib::core::auth::refresher\] one\n)"
                         R"((\[[^\]]+\]){3}\[gridlune_pc_lib::core::auth::refresher\] two\n)");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;

  init(quiet());
  ::testing::internal::CaptureStdout();
  info(kTarget, "quiet");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// An interface sink that logs from inside emit, as a careless shell might.
class LoggingEventSink final : public platform::EventSink {
public:
  // Logging before forwarding would re-enter this method without end if the logger passed the
  // inner line back to the sink.
  void emit(std::string_view name, std::string_view payload) override {
    info(kTarget, "emitting");
    inner.emit(name, payload);
  }
  // Keeps the forwarded events so the test can count them.
  platform::RecordingEventSink inner;
};

// The message holds a quote, a backslash and a line feed, the characters that need escaping inside
// a JSON string.
TEST_F(Logging, InterfaceSinkGetsOneEventPerLineAndNoRecursion) {
  init(quiet());
  auto sink = std::make_shared<LoggingEventSink>();
  set_interface_sink(sink);
  LogCapture capture;
  warn(kTarget, "quote \" and \\ and\nline");
  // Removing the sink stops delivery at once, while the capture goes on receiving lines.
  set_interface_sink(nullptr);
  info(kTarget, "after removal");

  const auto lines = capture.lines();
  // The two lines are the warning and the one after removal. The line logged inside emit is
  // dropped altogether, reaching neither the capture nor the sink.
  ASSERT_EQ(lines.size(), 2u);
  const auto events = sink->inner.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "log://log");
  EXPECT_EQ(events[0].payload, log_event_payload(4, lines[0]));
  EXPECT_TRUE(events[0].payload.starts_with("{\"level\":4,\"message\":\"[")) << events[0].payload;
  EXPECT_TRUE(events[0].payload.ends_with("] quote \\\" and \\\\ and\\nline\"}"))
      << events[0].payload;
}

// Neither gridlune nor logs exists beforehand, so init has to create both levels. The second init
// must append to the file and not empty it.
TEST_F(Logging, FileIsCreatedInTheLogsFolderAndAppendedAcrossStarts) {
  const testkit::TempDir dir("gridlune-log");
  const fs::path logs = dir / "gridlune" / "logs";
  init(quiet(logs));
  info(kTarget, "first");
  init(quiet(logs));
  info(kTarget, "second");
  // Takes the logger off the file before it is read and before the temporary folder is removed.
  init(quiet());

  const std::string text = slurp(logs / "gridlune.log");
  const std::regex shape(R"(\[[^\n]*\] first\n\[[^\n]*\] second\n)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  // One name in the folder shows that no second or numbered file was made.
  EXPECT_EQ(entries(logs), std::vector<std::string>{"gridlune.log"});
}

// A file of prefill bytes found at start, and whether its contents must survive.
struct PrefillCase {
  const char* name;
  std::size_t prefill;
  bool kept;
  friend void PrintTo(const PrefillCase& c, std::ostream* os) { *os << c.name; }
};

// Logging already derives from the GoogleTest Test class, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class LogFilePrefill : public Logging, public ::testing::WithParamInterface<PrefillCase> {};

// The limit itself counts as full: 1,000,000 bytes are discarded, while 999,900 are kept. The line
// logged here takes 75 bytes with its line feed, so the kept file ends at 999,975 and stays within
// the limit.
TEST_P(LogFilePrefill, FileAtOrAboveTheLimitIsBegunAnewAtStart) {
  const testkit::TempDir dir("gridlune-log");
  const fs::path logs = dir / "logs";
  fs::create_directories(logs);
  const std::string old(GetParam().prefill, 'x');
  std::ofstream(logs / "gridlune.log", std::ios::binary) << old;

  init(quiet(logs));
  // Started, nothing logged yet: an over-full file is already empty.
  const std::string at_start = slurp(logs / "gridlune.log");
  // Emptying happens during init, before a line is written.
  EXPECT_EQ(at_start, GetParam().kept ? old : "");
  info(kTarget, "fresh");
  init(quiet());

  const std::string text = slurp(logs / "gridlune.log");
  EXPECT_EQ(text.starts_with(old), GetParam().kept);
  EXPECT_TRUE(text.ends_with("] fresh\n"));
  EXPECT_LE(text.size(), kMaxLogFileBytes);
  EXPECT_EQ(entries(logs), std::vector<std::string>{"gridlune.log"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogFilePrefill,
                         ::testing::Values(PrefillCase{"Small", 10, true},
                                           PrefillCase{"JustBelow", 999'900, true},
                                           PrefillCase{"AtLimit", 1'000'000, false},
                                           PrefillCase{"Above", 1'200'000, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Logging, FileNeverPassesTheLimitAndIsBegunAnewWhenTheNextLineWouldPassIt) {
  const testkit::TempDir dir("gridlune-log");
  const fs::path logs = dir / "logs";
  constexpr std::uint64_t kLimit = 300;
  init(quiet(logs, kLimit));
  LogCapture capture;
  std::uint64_t expected = 0; // the file's size as the rule says it must be
  for (int i = 0; i < 40; ++i) {
    info(kTarget, "line {} {}", i, std::string(static_cast<std::size_t>(i % 7) * 9, 'y'));
    // The captured line has no line feed; the file adds one byte for it.
    const std::uint64_t n = capture.lines().back().size() + 1;
    expected = expected + n > kLimit ? n : expected + n;
    // The size is read while the logger still has the file in use, so a line must have reached the
    // file by the time info returns.
    const auto size = fs::file_size(logs / "gridlune.log");
    ASSERT_EQ(size, expected) << "after line " << i;
    ASSERT_EQ(entries(logs), std::vector<std::string>{"gridlune.log"});
  }
  // The file holds exactly the newest lines that fit.
  const std::string text = slurp(logs / "gridlune.log");
  EXPECT_TRUE(text.ends_with(capture.lines().back() + "\n"));

  // One line longer than the whole file is cut to fit, on a character boundary.
  info(kTarget, "{}", std::string(200, 'z') + std::string(100, '\xC3') + "end");
  // The 69-byte prefix and 200 letters end at 269, so the cut falls within the run of 0xC3 bytes,
  // each a UTF-8 lead byte with no continuation. The closing word lies far past the limit and must
  // be gone.
  const std::string cut = slurp(logs / "gridlune.log");
  init(quiet());
  EXPECT_EQ(cut.size() <= kLimit, true) << cut.size();
  EXPECT_TRUE(cut.ends_with("\n"));
  EXPECT_EQ(cut.find("end"), std::string::npos);
}

// A folder that cannot be created must not make init fail or silence the other targets, and the
// file standing in its place must keep its contents.
TEST_F(Logging, UnwritableLogsFolderLeavesTheOtherTargets) {
  const testkit::TempDir dir("gridlune-log");
  // A file where the folder should be: the folder target is left out, logging goes on.
  std::ofstream(dir / "logs", std::ios::binary) << "not a folder";
  init(quiet(dir / "logs"));
  LogCapture capture;
  info(kTarget, "still logged");
  EXPECT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(slurp(dir / "logs"), "not a folder");
}

} // namespace
} // namespace gridlune::logging

// The stand-in program driven as the simulator would be, read through the system's shared
// memory by the SDK reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "format_ibt/ibt_file.hpp"
#include "format_irm/writer.hpp"
#include "gridlune/testkit/standin.hpp"
#include "gridlune/testkit/temp_dir.hpp"
#include "irsdk/connection.hpp"

namespace gridlune::irsdk {
namespace {

using namespace std::chrono_literals;
using testkit::StandIn;

// The test data directory is fixed at build time by a macro, so the tests do not depend on the
// working directory.
std::filesystem::path recording(const char* name) {
  return std::filesystem::path(GRIDLUNE_TESTDATA_DIR) / name;
}

// The child process needs a moment to create its shared objects, so opening is tried again every
// 50 ms, for about 5 s in all. When time runs out the caller gets the last attempt's error.
std::expected<IrsdkConnection, IrsdkError> open_within(SdkSystem& sdk, IrsdkConfig config = {}) {
  auto c = open_irsdk(config, sdk);
  for (int i = 0; i < 100 && !c; ++i) {
    std::this_thread::sleep_for(50ms);
    c = open_irsdk(config, sdk);
  }
  return c;
}

class RecordedFile : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordedFile, IsPlayedFrameByFrameAndAnswersTheBroadcast) {
  const auto file = format_ibt::parse_ibt_file(recording(GetParam()));
  ASSERT_TRUE(file) << file.error();
  // Looping keeps frames coming for as long as the test reads. At 240 frames per second the 30
  // frames below take about an eighth of a second.
  auto sim = StandIn::start(GRIDLUNE_IRSDK_SIM, recording(GetParam()), {"--loop", "--rate", "240"});
  ASSERT_TRUE(sim) << sim.error();
  auto sdk = make_system_sdk(SdkObjectNames::with_suffix(sim->suffix));
  auto c = open_within(*sdk);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->vars().size(), file->vars.size());
  EXPECT_EQ(c->header().buf_len, file->bufLen);

  const auto len = static_cast<std::size_t>(file->bufLen);
  int frames = 0;
  while (frames < 30) {
    const auto got = wait_for_frame(*c, 5000);
    ASSERT_EQ(got.kind, FrameWaitKind::Frame);
    // The index comes from the tick and not from the loop counter, because the reader may miss
    // frames. Ticks start at 1 and keep rising over loops: in a file of 100 frames, tick 101 is
    // frame 0 again.
    const std::uint64_t n = static_cast<std::uint64_t>(got.frame->tick - 1) % file->frame_count;
    const auto* expected = file->frame_data.data() + n * len;
    ASSERT_TRUE(std::equal(got.frame->data.begin(), got.frame->data.end(), expected))
        << "tick " << got.frame->tick;
    ++frames;
  }
  EXPECT_TRUE(is_fresh(*c));

  ASSERT_TRUE(broadcast_telemetry_command(1, *sdk));
  const auto heard = sim->next_line_with("\"event\":\"broadcast\"", 10s);
  ASSERT_TRUE(heard);
  // The first number packs two 16-bit halves: 65546 = 1 * 65536 + 10, with the argument 1 high and
  // the command 10 low.
  EXPECT_NE(heard->find("\"first\":65546,\"second\":0,\"command\":10,\"argument\":1"),
            std::string::npos)
      << *heard;

  const auto [stopped, code] = sim->stop();
  ASSERT_TRUE(stopped);
  // This way of stopping is reported as "eof"; the SIGTERM test further down expects "signal".
  EXPECT_NE(stopped->find("\"reason\":\"eof\""), std::string::npos) << *stopped;
  EXPECT_EQ(code, 0);
  // The status went clear before the objects went.
  FrameWait got;
  // Frames published before the stop may still be waiting, so they are read off until something
  // else comes back.
  do
    got = wait_for_frame(*c, 1000);
  while (got.kind == FrameWaitKind::Frame);
  EXPECT_EQ(got.kind, FrameWaitKind::Disconnected);
  EXPECT_FALSE(is_fresh(*c));
  // Assigning an error destroys the connection. The reader has to let go of its own handles first,
  // since on Windows a named object lives as long as anyone holds it open.
  c = std::unexpected(IrsdkError{});
  EXPECT_FALSE(open_irsdk({}, *sdk)) << "the stand-in removed its objects";
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordedFile,
                         ::testing::Values("amg_redbullring.ibt", "teamjorge_valid_test_file.ibt"),
                         [](const auto& tc) {
                           // gtest allows no dots in test names, so "amg_redbullring.ibt" becomes
                           // "amg_redbullring".
                           std::string n = tc.param;
                           return n.substr(0, n.find('.'));
                         });

TEST(StandIn, RefusesFilesWithoutFrames) {
  for (const char* name : {"teamjorge_invalid_test_file.ibt", "teamjorge_live_test_file.ibt"}) {
    auto child = platform::ChildProcess::start_piped(
        GRIDLUNE_IRSDK_SIM, {"--ibt", recording(name).string(), "--object-suffix",
                             "-" + testkit::unique_object_name("gltest")});
    ASSERT_TRUE(child);
    // Such a file must end the program with exit code 1 by itself; the 30 s only bound the wait.
    EXPECT_EQ(child->wait_for(30s), 1) << name;
  }
}

TEST(StandIn, AStandInThatDiesLeavesTheReaderWaitingOnlyUntilItsDeadline) {
  auto sim = StandIn::start(GRIDLUNE_IRSDK_SIM, recording("teamjorge_valid_test_file.ibt"),
                            {"--loop", "--rate", "0"});
  ASSERT_TRUE(sim) << sim.error();
  auto sdk = make_system_sdk(SdkObjectNames::with_suffix(sim->suffix));
  // The 1500 ms is the time without a new tick after which the reader gives the simulator up. The
  // test depends on it being well above the 200 ms waits below.
  auto c = open_within(*sdk, IrsdkConfig{1ms, 1500ms, false});
  ASSERT_TRUE(c);
  ASSERT_EQ(wait_for_frame(*c, 0).kind, FrameWaitKind::Timeout);
  ASSERT_EQ(wait_for_frame(*c, 5000).kind, FrameWaitKind::Frame);
  // Killed at full speed, most likely in the middle of writing a frame.
  sim->child.kill();
  ASSERT_TRUE(sim->child.wait_for(10s));
  FrameWait got;
  const auto t0 = std::chrono::steady_clock::now();
  do
    got = wait_for_frame(*c, 200);
  while (got.kind == FrameWaitKind::Frame);
  EXPECT_EQ(got.kind, FrameWaitKind::Timeout) << "status still set, no new tick";
  // The 10 s bound turns a reader that never gives up into a failed expectation instead of a
  // hanging test.
  while (got.kind != FrameWaitKind::Disconnected && std::chrono::steady_clock::now() - t0 < 10s)
    got = wait_for_frame(*c, 200);
  EXPECT_EQ(got.kind, FrameWaitKind::Disconnected) << "stale after the configured 1.5 s";
}

#ifndef _WIN32
TEST(StandIn, SigtermStopsCleanly) {
  auto sim =
      StandIn::start(GRIDLUNE_IRSDK_SIM, recording("teamjorge_valid_test_file.ibt"), {"--loop"});
  ASSERT_TRUE(sim) << sim.error();
  sim->child.terminate();
  const auto stopped = sim->next_line_with("\"event\":\"stopped\"", 10s);
  ASSERT_TRUE(stopped);
  EXPECT_NE(stopped->find("\"reason\":\"signal\""), std::string::npos);
  EXPECT_EQ(sim->child.wait_for(10s), 0);
  auto sdk = make_system_sdk(SdkObjectNames::with_suffix(sim->suffix));
  // After a clean stop the objects must be gone, so opening under the same suffix fails.
  EXPECT_FALSE(open_irsdk({}, *sdk));
}
#endif

} // namespace
} // namespace gridlune::irsdk

#ifdef GRIDLUNE_DEV
namespace gridlune::irsdk {
namespace {

using namespace std::chrono_literals;

// The inspector's irsdk-read against the stand-in: one JSON line per frame with the values the
// recording holds for that frame.
TEST(InspectorRead, PrintsTheStandInsFrames) {
  const auto path = std::filesystem::path(GRIDLUNE_TESTDATA_DIR) / "teamjorge_valid_test_file.ibt";
  const auto file = format_ibt::parse_ibt_file(path);
  ASSERT_TRUE(file);
  auto sim = testkit::StandIn::start(GRIDLUNE_IRSDK_SIM, path, {"--loop"});
  ASSERT_TRUE(sim) << sim.error();
  auto reader = platform::ChildProcess::start_piped(
      GRIDLUNE_DEV,
      {"irsdk-read", "--frames", "3", "--vars", "SessionTick,Lap", "--object-suffix", sim->suffix});
  ASSERT_TRUE(reader) << reader.error();
  const auto* tick_var = file->find_var("SessionTick");
  ASSERT_NE(tick_var, nullptr);
  for (int i = 0; i < 3; ++i) {
    const auto line = reader->read_line(20s);
    ASSERT_TRUE(line) << "frame " << i;
    // {"tick":N,"values":{"SessionTick":T,"Lap":L}}
    const auto tick = std::stoll(line->substr(line->find(':') + 1));
    // The number after the line's first colon is the tick; the parse ends at the comma behind it.
    // As above, the tick less one, modulo the frame count, gives the recorded frame.
    const auto frame = static_cast<std::uint64_t>(tick - 1) % file->frame_count;
    std::int32_t expected = 0;
    // Copied with memcpy because the value sits at an arbitrary byte offset, frame * bufLen +
    // offset, where a direct read as an integer could be misaligned.
    std::memcpy(&expected,
                file->frame_data.data() + frame * static_cast<std::uint64_t>(file->bufLen) +
                    static_cast<std::uint64_t>(tick_var->offset),
                4);
    EXPECT_NE(line->find("\"values\":{\"SessionTick\":" + std::to_string(expected) + ",\"Lap\":"),
              std::string::npos)
        << *line;
  }
  EXPECT_EQ(reader->wait_for(20s), 0);
  sim->stop();
}

// A segment whose variable claims 0x7FFFFFFF entries: irm-dump lists what the record holds
// (600 KB of doubles) and ends, instead of printing two thousand million entries.
TEST(InspectorIrmDump, AHugeCountListsOnlyWhatTheRecordHolds) {
  testkit::TempDir dir("gl-irm-dump-huge");
  const auto path = dir / "huge_000.irm";
  format_irm::IrmLayout layout{{{"Huge", "", "", 5, 0, 0x7FFFFFFF, false}}, {}, 2, 60};
  auto writer = format_irm::IrmWriter::create(
      layout, [&](std::uint32_t) { return path; }, 64 << 20);
  ASSERT_TRUE(writer) << writer.error().to_string();
  ASSERT_TRUE(writer->open_segment());
  // 600 * 1024 bytes hold 76800 doubles of 8 bytes, far fewer than the count claims.
  ASSERT_TRUE(writer->write_frame({std::vector<std::uint8_t>(600 * 1024), 0, 1, 1}));
  ASSERT_TRUE(writer->finish());
  auto dump = platform::ChildProcess::start_piped(GRIDLUNE_DEV, {"irm-dump", path.string()});
  ASSERT_TRUE(dump) << dump.error();
  const auto line = dump->read_line(60s);
  ASSERT_TRUE(line);
  EXPECT_EQ(dump->wait_for(60s), 0);
  EXPECT_LT(line->size(), 1'000'000u);
  const auto values = line->find("\"values\":{\"Huge\":[");
  ASSERT_NE(values, std::string::npos) << line->substr(0, 400);
  // 76800 entries have 76799 commas between them. The count runs to the end of the line, so it
  // also requires that no comma follows the list.
  EXPECT_EQ(std::count(line->begin() + static_cast<std::ptrdiff_t>(values), line->end(), ','),
            600 * 1024 / 8 - 1)
      << "one entry per double the record holds";
}

TEST(InspectorRead, NothingThereIsExitCodeOneWithTheReadersText) {
  auto reader = platform::ChildProcess::start_piped(
      GRIDLUNE_DEV, {"irsdk-read", "--object-suffix", "-" + testkit::unique_object_name("none")});
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->read_line(20s), std::nullopt) << "nothing on standard output";
  EXPECT_EQ(reader->wait_for(20s), 1);
}

} // namespace
} // namespace gridlune::irsdk
#endif

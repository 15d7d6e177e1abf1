// Live recording end to end: the stand-in plays a recorded IBT file as a scripted race (the
// recording's own frames, SessionState set to parade laps, racing, then the chequered flag), and
// the capture loop with the engine and the recorder writes segments whose records are the
// frames the stand-in published.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "format_ibt/ibt_file.hpp"
#include "gridlune/core/irm/capture_loop.hpp"
#include "gridlune/core/irm/irm_service.hpp"
#include "gridlune/core/irm/live_capture.hpp"
#include "gridlune/testkit/irm_check.hpp"
#include "gridlune/testkit/standin.hpp"
#include "gridlune/testkit/temp_dir.hpp"
#include "irm_fixture.hpp"

namespace gridlune::core::irm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kRaceInfo = "---\n"
                              "WeekendInfo:\n"
                              " TrackName: spielberg gp\n"
                              " TrackID: 403\n"
                              " SeriesID: 3\n"
                              " SeasonID: 4\n"
                              " SessionID: 8765\n"
                              " SubSessionID: 43210\n"
                              "SessionInfo:\n"
                              " Sessions:\n"
                              " - SessionNum: 0\n"
                              "   SessionType: Race\n"
                              "DriverInfo:\n"
                              " DriverCarIdx: 0\n"
                              " Drivers:\n"
                              " - CarIdx: 0\n"
                              "   UserName: Test Driver\n";

struct Part {
  fs::path path;
  records::IrmPartMeta meta;
  std::uint32_t index;
};
struct Sink final : IrmPartSink {
  std::mutex mutex;
  std::vector<Part> parts;
  void enqueue_part(const fs::path& p, const records::IrmPartMeta& m, std::uint32_t i) override {
    std::lock_guard lock(mutex);
    parts.push_back({p, m, i});
  }
  void reset_uploaded_parts() override {}
};

// The SessionState the script gives at play time t seconds.
std::int32_t scripted_state(double t) {
  return t >= 2.0 ? 5 : (t >= 0.5 ? 4 : 3);
}

TEST(RecordingFromStandIn, AScriptedRaceIsRecordedFrameForFrame) {
  const auto ibt = fs::path(GRIDLUNE_TESTDATA_DIR) / "amg_redbullring.ibt";
  const auto file = format_ibt::parse_ibt_file(ibt);
  ASSERT_TRUE(file) << file.error();
  const auto* state_var = file->find_var("SessionState");
  ASSERT_NE(state_var, nullptr);
  testkit::TempDir dir("gl-irm-e2e");
  std::ofstream(dir / "race.yaml", std::ios::binary) << kRaceInfo;
  auto sim = testkit::StandIn::start(GRIDLUNE_IRSDK_SIM, ibt,
                                     {"--rate", "30", "--session-info",
                                      (dir / "race.yaml").string(), "--set", "SessionState=3@0",
                                      "--set", "SessionState=4@0.5", "--set", "SessionState=5@2"});
  ASSERT_TRUE(sim) << sim.error();

  auto sdk = irsdk::make_system_sdk(irsdk::SdkObjectNames::with_suffix(sim->suffix));
  auto sink = std::make_shared<Sink>();
  IrmEngine engine(dir / "irm-recordings", sink, [] { return std::optional<std::string>("u1"); });
  irsdk::IrmSource source(irsdk::IrsdkConfig{}, *sdk);
  std::atomic<bool> stop{false};
  std::atomic<bool> recording{false};
  std::thread capture([&] { run_capture_loop(engine, source, stop, recording); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    {
      std::lock_guard lock(sink->mutex);
      if (!sink->parts.empty())
        break;
    }
    if (std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  capture.join();
  sim->stop();

  ASSERT_EQ(sink->parts.size(), 1u) << "one segment, handed off at the flag";
  const auto& part = sink->parts[0];
  EXPECT_EQ(part.index, 0u);
  EXPECT_EQ(part.meta.subsession_id, "43210");
  EXPECT_EQ(part.meta.track_id, "403");
  EXPECT_EQ(part.meta.driver_name, "Test Driver");
  EXPECT_EQ(part.path.filename().string().rfind("8765_", 0), 0u) << part.path;

  const auto seg = testkit::check_segment(testkit::file_bytes(part.path.string()));
  ASSERT_EQ(seg.problem, "");
  EXPECT_FALSE(seg.truncated);
  EXPECT_EQ(seg.tick_rate, 60u);
  ASSERT_EQ(seg.vars.size(), file->vars.size());
  EXPECT_EQ(seg.vars[3].name, file->vars[3].name);
  EXPECT_EQ(std::string(seg.session_info.begin(), seg.session_info.begin() + 16),
            kRaceInfo.substr(0, 16));
  // The race window is the first 2 s of play, 120 frames, played at 30 frames a second so that
  // a capture slow to connect on a busy machine still sees most of it; each record is exactly
  // the recording's frame with the scripted SessionState.
  ASSERT_GE(seg.records.size(), 60u);
  const auto len = static_cast<std::size_t>(file->bufLen);
  for (const auto& r : seg.records) {
    const std::uint64_t n = r.tick - 1; // the stand-in's tick counts its frames from 1
    ASSERT_LT(n, file->frame_count);
    std::vector<std::uint8_t> expected(
        file->frame_data.begin() + static_cast<std::ptrdiff_t>(n * len),
        file->frame_data.begin() + static_cast<std::ptrdiff_t>((n + 1) * len));
    const std::int32_t state = scripted_state(static_cast<double>(n) / 60.0);
    std::memcpy(expected.data() + state_var->offset, &state, 4);
    ASSERT_EQ(r.payload, expected) << "tick " << r.tick;
    EXPECT_TRUE(state == 3 || state == 4) << "nothing after the flag is written";
  }
}

// The race info of a second race, `session_id` its unique id.
std::string race_info(int session_id) {
  std::string info = kRaceInfo;
  info.replace(info.find("8765"), 4, std::to_string(session_id));
  return info;
}

// Racing from the first frame, looped: a race that goes on until the stand-in is stopped.
std::vector<std::string> endless_race(const fs::path& info) {
  return {"--rate", "60", "--loop", "--session-info", info.string(), "--set", "SessionState=4@0"};
}

template <class Pred> bool wait_until(Pred pred, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The simulator crashes (killed, its memory left behind under its name) and is started again
// for the next race under the same names. Recording resumes with the next race, whether the
// capture was running through the crash or started only after it (on the memory the dead
// simulator left behind).
TEST(RecordingFromStandIn, RecordingResumesWhenTheSimulatorStartsAgainAfterACrash) {
  const auto ibt = fs::path(GRIDLUNE_TESTDATA_DIR) / "amg_redbullring.ibt";
  for (const bool capture_before_crash : {true, false}) {
    SCOPED_TRACE(capture_before_crash ? "capture through the crash" : "capture after the crash");
    testkit::TempDir dir("gl-irm-crash");
    std::ofstream(dir / "race1.yaml", std::ios::binary) << race_info(8765);
    std::ofstream(dir / "race2.yaml", std::ios::binary) << race_info(8766);
    auto first = testkit::StandIn::start(GRIDLUNE_IRSDK_SIM, ibt, endless_race(dir / "race1.yaml"));
    ASSERT_TRUE(first) << first.error();
    const std::string suffix = first->suffix;
    auto sdk = irsdk::make_system_sdk(irsdk::SdkObjectNames::with_suffix(suffix));
    auto sink = std::make_shared<Sink>();
    const auto parts = [&] {
      std::lock_guard lock(sink->mutex);
      return sink->parts.size();
    };
    IrmEngine engine(dir / "irm-recordings", sink, [] { return std::optional<std::string>("u1"); });
    std::atomic<bool> stop{false};
    std::atomic<bool> recording{false};
    std::optional<irsdk::IrmSource> source;
    std::thread capture;
    const auto start_capture = [&] {
      // A short staleness keeps the test quick; the rule is the same at 30 s.
      source.emplace(irsdk::IrsdkConfig{1ms, 3s, false}, *sdk);
      capture = std::thread([&] { run_capture_loop(engine, *source, stop, recording); });
    };

    if (capture_before_crash) {
      start_capture();
      ASSERT_TRUE(wait_until([&] { return recording.load(); }, 30s)) << "the first race records";
    }
    first->child.kill();
    (void)first->child.wait();
    if (capture_before_crash)
      ASSERT_TRUE(wait_until([&] { return parts() == 1; }, 30s)) << "the lost race is handed off";
    else
      start_capture();

    auto second =
        testkit::StandIn::start(GRIDLUNE_IRSDK_SIM, ibt, endless_race(dir / "race2.yaml"), suffix);
    ASSERT_TRUE(second) << second.error();
    const bool resumed = wait_until([&] { return recording.load(); }, 30s);
    std::this_thread::sleep_for(500ms);
    second->stop();
    wait_until([&] { return !recording.load(); }, 30s);
    stop = true;
    capture.join();
    ASSERT_TRUE(resumed) << "the next race records";

    std::lock_guard lock(sink->mutex);
    ASSERT_EQ(sink->parts.size(), capture_before_crash ? 2u : 1u);
    const auto& last = sink->parts.back();
    EXPECT_EQ(last.path.filename().string().rfind("8766_", 0), 0u) << last.path;
    const auto seg = testkit::check_segment(testkit::file_bytes(last.path.string()));
    EXPECT_EQ(seg.problem, "");
    EXPECT_GE(seg.records.size(), 10u);
  }
}

// The program's own capture: the service's thread builds the live capture on the simulator's
// shared memory, records the race and queues its segment for upload when the flag falls.
TEST(RecordingFromStandIn, TheServiceRecordsARaceAndQueuesItsSegment) {
  const auto ibt = fs::path(GRIDLUNE_TESTDATA_DIR) / "amg_redbullring.ibt";
  test::UploaderRig rig(2); // the hub probe says offline: segments stay queued
  std::ofstream(rig.tmp / "race.yaml", std::ios::binary) << kRaceInfo;
  auto sim = testkit::StandIn::start(GRIDLUNE_IRSDK_SIM, ibt,
                                     {"--rate", "30", "--session-info",
                                      (rig.tmp / "race.yaml").string(), "--set", "SessionState=3@0",
                                      "--set", "SessionState=4@0.5", "--set", "SessionState=5@2"});
  ASSERT_TRUE(sim) << sim.error();
  auto sdk = irsdk::make_system_sdk(irsdk::SdkObjectNames::with_suffix(sim->suffix));

  IrmServiceOptions o;
  o.upload = rig.services();
  o.enabled = true;
  o.capture = live_capture_factory(*sdk);
  IrmService service(std::move(o));
  service.set_credentials("u1", "");
  service.start();

  std::vector<records::PendingPart> queued;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (queued.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    if (fs::exists(rig.queue_file)) {
      auto q = records::PendingPart::read_queue(test::slurp(rig.queue_file));
      if (q)
        queued = std::move(*q);
    }
  }
  sim->stop();
  ASSERT_EQ(queued.size(), 1u) << "one segment, queued at the flag";
  EXPECT_EQ(queued[0].meta.subsession_id, "43210");
  EXPECT_EQ(queued[0].path.parent_path(), rig.recordings);
  EXPECT_EQ(queued[0].path.filename().string().rfind("8765_", 0), 0u) << queued[0].path;
  const auto seg = testkit::check_segment(testkit::file_bytes(queued[0].path.string()));
  EXPECT_EQ(seg.problem, "");
  EXPECT_GE(seg.records.size(), 60u);
  EXPECT_TRUE(service.status().capturing);
  EXPECT_FALSE(service.status().recording);
}

} // namespace
} // namespace gridlune::core::irm

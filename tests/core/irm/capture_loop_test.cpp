#include "gridlune/core/irm/capture_loop.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gridlune/logging/capture.hpp"
#include "gridlune/testkit/irm_check.hpp"
#include "gridlune/testkit/temp_dir.hpp"
#include "irsdk/fake_sdk.hpp"
#include "irsdk/image_writer.hpp"

namespace gridlune::core::irm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RepeatedErrorLog, TheSameTextOnceAMinuteWithTheCountLeftOut) {
  platform::FakeClock clock;
  RepeatedErrorLog log(clock);
  logging::LogCapture capture;
  log.error("t", "disk full");
  log.error("t", "disk full");
  log.error("t", "disk full");
  clock.advance(30s);
  log.error("t", "disk full");
  clock.advance(31s);
  log.error("t", "disk full");
  log.error("t", "other");
  log.error("t", "disk full");
  std::vector<std::string> messages;
  for (const auto& l : capture.lines())
    messages.push_back(l.substr(l.find("[t] ") + 4));
  EXPECT_EQ(messages, (std::vector<std::string>{"disk full", "disk full（此前 3 次相同错误未记录）",
                                                "other", "disk full"}));
}

struct PartRecord {
  fs::path path;
  std::uint32_t index;
};
struct Sink final : IrmPartSink {
  std::vector<PartRecord> parts;
  std::function<void()> on_part;
  void enqueue_part(const fs::path& p, const records::IrmPartMeta&, std::uint32_t i) override {
    parts.push_back({p, i});
    if (on_part)
      on_part();
  }
  void reset_uploaded_parts() override {}
};

const std::string kRaceInfo = "WeekendInfo:\n SessionID: 5\n SubSessionID: 6\nSessionInfo:\n"
                              " - SessionNum: 0\n   SessionType: Race\n";

// A simulator playing a script of SessionState values, one frame per event wait.
struct ScriptedSim {
  irsdk::FakeSdk sdk;
  std::optional<irsdk::SdkImageWriter> writer;
  std::vector<std::int32_t> states;
  std::size_t next = 0;
  int tick = 0;
  std::function<void()> after_script;

  ScriptedSim() {
    irsdk::SdkImagePlan plan;
    plan.vars = {irsdk::IrsdkVarHeader::make("SessionState", telemetry_layout::kInt, 0),
                 irsdk::IrsdkVarHeader::make("SessionNum", telemetry_layout::kInt, 4)};
    plan.buf_len = 8;
    plan.session_info_capacity = 512;
    sdk.image.resize(irsdk::place_image(plan).total_size);
    writer.emplace(sdk.image, plan);
    writer->set_session_info(kRaceInfo);
    writer->set_connected(true);
    sdk.on_wait = [this](std::uint32_t timeout) {
      sdk.fake_clock.advance(16ms);
      if (next < states.size()) {
        std::vector<std::uint8_t> f(8, 0);
        std::memcpy(f.data(), &states[next++], 4);
        writer->publish_frame(f, ++tick);
        return platform::EventWait::Signalled;
      }
      if (after_script)
        after_script();
      sdk.fake_clock.advance(std::chrono::milliseconds(timeout));
      return platform::EventWait::TimedOut;
    };
  }
};

TEST(CaptureLoop, RecordsTheRaceNumbersTheFramesAndEndsAtTheStop) {
  ScriptedSim sim;
  sim.states = {2, 4, 4, 4, 5, 6};
  testkit::TempDir dir("gl-irm-loop");
  auto sink = std::make_shared<Sink>();
  IrmEngine engine(
      dir / "rec", sink, [] { return std::optional<std::string>("u1"); }, kSegmentMaxBytes,
      sim.sdk.fake_clock);
  irsdk::IrmSource source(irsdk::IrsdkConfig{}, sim.sdk);
  std::atomic<bool> stop{false};
  std::atomic<bool> recording{false};
  std::vector<bool> recording_seen;
  sim.after_script = [&] { stop = true; };
  sink->on_part = [&] { recording_seen.push_back(recording.load()); };
  run_capture_loop(engine, source, stop, recording, sim.sdk.fake_clock);
  EXPECT_FALSE(recording);
  ASSERT_EQ(sink->parts.size(), 1u);
  EXPECT_EQ(recording_seen, std::vector<bool>{true}) << "handed off at the flag, while it ended";
  const auto s = testkit::check_segment(testkit::file_bytes(sink->parts[0].path.string()));
  ASSERT_EQ(s.records.size(), 3u);
  // seq counts every frame that reached the engine, from 0: the Warmup frame was 0.
  EXPECT_EQ(s.records[0].seq, 1u);
  EXPECT_EQ(s.records[2].seq, 3u);
  EXPECT_EQ(s.records[0].tick, 2u);
}

TEST(CaptureLoop, ALostConnectionEndsTheSessionWithTheLastFrame) {
  ScriptedSim sim;
  sim.states = {4, 4};
  testkit::TempDir dir("gl-irm-loop");
  auto sink = std::make_shared<Sink>();
  IrmEngine engine(
      dir / "rec", sink, [] { return std::optional<std::string>("u1"); }, kSegmentMaxBytes,
      sim.sdk.fake_clock);
  irsdk::IrmSource source(irsdk::IrsdkConfig{}, sim.sdk);
  std::atomic<bool> stop{false};
  std::atomic<bool> recording{false};
  sim.after_script = [&] { sim.writer->set_connected(false); };
  sink->on_part = [&] { stop = true; };
  run_capture_loop(engine, source, stop, recording, sim.sdk.fake_clock);
  ASSERT_EQ(sink->parts.size(), 1u);
  EXPECT_FALSE(engine.has_active_session());
  EXPECT_EQ(
      testkit::check_segment(testkit::file_bytes(sink->parts[0].path.string())).records.size(), 2u);
}

TEST(CaptureLoop, WithoutTheSimulatorItWaitsBetweenReconnects) {
  irsdk::FakeSdk sdk;
  sdk.running = false;
  testkit::TempDir dir("gl-irm-loop");
  IrmEngine engine(
      dir / "rec", nullptr, [] { return std::optional<std::string>(); }, kSegmentMaxBytes,
      sdk.fake_clock);
  irsdk::IrmSource source(irsdk::IrsdkConfig{}, sdk);
  std::atomic<bool> stop{false};
  std::atomic<bool> recording{false};
  int sleeps = 0;
  sdk.fake_clock.on_sleep([&](std::chrono::nanoseconds d) {
    EXPECT_EQ(d, 1s);
    if (++sleeps == 3)
      stop = true;
  });
  run_capture_loop(engine, source, stop, recording, sdk.fake_clock);
  EXPECT_EQ(sleeps, 3);
  EXPECT_FALSE(fs::exists(dir / "rec"));
}

} // namespace
} // namespace gridlune::core::irm

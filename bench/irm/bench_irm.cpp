// Live recording's cost per frame: the engine writing a race into 64 MiB segments (frames of
// the simulator's size, a header with its 512 KiB session-info region), and the whole capture
// path from an in-memory simulator (poll, take, layout, feed). Counters: frames per second,
// heap allocations per frame, the slowest single frame (a rotation closes one segment and opens
// the next with its header) against the 16.7 ms of a 60 Hz frame, and rotations.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "gridlune/bench/allocation_count.hpp"
#include "gridlune/core/irm/engine.hpp"
#include "gridlune/testkit/temp_dir.hpp"
#include "irsdk/fake_sdk.hpp"
#include "irsdk/image_writer.hpp"
#include "irsdk/live_source.hpp"

namespace {

using namespace gridlune;
namespace fs = std::filesystem;

constexpr std::int32_t kBufLen = 8154; // the simulator's frame size in the recorded dump
const std::string kInfo =
    "WeekendInfo:\n TrackName: monza full\n TrackID: 239\n SessionID: 5\n"
    " SubSessionID: 6\nSessionInfo:\n - SessionNum: 0\n   SessionType: Race\n";

// Every answer is fixed, so each feed sees the same connected, live race with the same id "5", and
// nothing in the source changes between frames.
struct RaceSource final : irsdk::CaptureSource {
  bool is_connected() const override { return true; }
  bool is_replay_playing() const override { return false; }
  format_irm::SessionKind session_type() const override {
    return format_irm::SessionKind::of(format_irm::SessionKind::Type::Race);
  }
  irsdk::SessionPhase session_state() const override { return irsdk::SessionPhase::Racing; }
  std::optional<std::string> session_unique_id() const override { return "5"; }
};

// Stands in for the receiver of finished segments: it counts them and deletes each file at once.
// The benchmark keeps its own shared pointer to it, to read the count after the loop.
struct NullSink final : core::irm::IrmPartSink {
  long long parts = 0;
  void enqueue_part(const fs::path& p, const records::IrmPartMeta&, std::uint32_t) override {
    ++parts;
    // The error code form does not throw, so a failed delete leaves a file behind but does not
    // stop the run.
    std::error_code ec;
    fs::remove(p, ec); // keep the disk use of a long run small
  }
  void reset_uploaded_parts() override {}
};

format_irm::IrmLayout sim_layout() {
  format_irm::IrmLayout l;
  l.ver = 2;
  l.tick_rate = 60;
  // The values step by 24, from 0 to 322 * 24 = 7728, which stays below kBufLen.
  for (std::uint32_t i = 0; i < 323; ++i)
    l.var_headers.push_back(
        {"Var" + std::to_string(i), "a variable", "m/s", 4, (i * 24) % 8000, 1, false});
  // The region keeps its full 512 KiB however short the text is: the text sits at the start and
  // the rest stays zero.
  l.session_info.assign(512 * 1024, 0);
  std::copy(kInfo.begin(), kInfo.end(), l.session_info.begin());
  return l;
}

void BM_EngineRecording(benchmark::State& state) {
  // Declared before the engine, so it is destroyed after it and the folder outlives the engine's
  // use of it.
  testkit::TempDir dir("gl-bench-irm");
  auto sink = std::make_shared<NullSink>();
  core::irm::IrmEngine engine(dir / "irm-recordings", sink,
                              [] { return std::optional<std::string>("bench"); });
  const RaceSource source;
  const auto layout = sim_layout();
  format_irm::CapturedFrame frame{std::vector<std::uint8_t>(kBufLen, 0x5a), 0, 0, 0};
  // Into the session, its first segment open.
  (void)engine.feed(source, layout, frame);
  // Read after the first feed, so the cost of opening the session is not charged to the frames.
  const long long before = bench::allocation_count();
  double slowest = 0;
  for (auto _ : state) {
    ++frame.seq;
    ++frame.tick;
    // Each feed is timed on its own, because an average over thousands of frames would hide the
    // one that rotates.
    const auto t0 = std::chrono::steady_clock::now();
    const auto fed = engine.feed(source, layout, frame);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    slowest = std::max(slowest, took.count());
    if (!fed) {
      state.SkipWithError(fed.error().c_str());
      break;
    }
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  // Counts 8154 + 24 = 8178 bytes a frame in units of a million bytes, so 40000 frames come to
  // about 327 MB, several segments' worth.
  state.counters["MB_per_s"] =
      benchmark::Counter(frames * (kBufLen + 24) / 1e6, benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench::allocation_count() - before) / frames;
  state.counters["slowest_frame_ms"] = slowest;
  // Read before end_session, so a segment closed by ending the session is not counted as a
  // rotation.
  state.counters["rotations"] = static_cast<double>(sink->parts);
  (void)engine.end_session();
}
// Enough frames for several 64 MiB rotations.
BENCHMARK(BM_EngineRecording)->Iterations(40000)->Unit(benchmark::kMicrosecond);

void BM_CapturePathFromMemory(benchmark::State& state) {
  irsdk::FakeSdk sdk;
  irsdk::SdkImagePlan plan;
  plan.vars = {irsdk::IrsdkVarHeader::make("SessionState", telemetry_layout::kInt, 0),
               irsdk::IrsdkVarHeader::make("SessionNum", telemetry_layout::kInt, 4),
               irsdk::IrsdkVarHeader::make("IsReplayPlaying", telemetry_layout::kBool, 8)};
  // The offsets start at 12, after the three named variables, and reach 12 + 24 * 319 = 7668, so
  // the last one still fits in the frame.
  for (int i = 0; i < 320; ++i)
    plan.vars.push_back(irsdk::IrsdkVarHeader::make("Var" + std::to_string(i),
                                                    telemetry_layout::kFloat, 12 + 24 * i % 8000));
  plan.buf_len = kBufLen;
  // The image gets its final size before the writer is built over it; a later resize could move
  // the bytes.
  sdk.image.resize(irsdk::place_image(plan).total_size);
  irsdk::SdkImageWriter writer(sdk.image, plan);
  writer.set_session_info(kInfo);
  writer.set_connected(true);
  std::vector<std::uint8_t> published(kBufLen, 0);
  const std::int32_t racing = 4;
  // SessionState is at offset 0. The other bytes stay zero, so each published frame also says
  // session 0 and no replay.
  std::memcpy(published.data(), &racing, 4);
  int tick = 0;
  // The wait itself publishes the next frame under a new tick, on the reader's own thread, so no
  // time goes to pacing or to a second thread.
  sdk.on_wait = [&](std::uint32_t) {
    writer.publish_frame(published, ++tick);
    return platform::EventWait::Signalled;
  };
  testkit::TempDir dir("gl-bench-irm");
  auto sink = std::make_shared<NullSink>();
  core::irm::IrmEngine engine(dir / "irm-recordings", sink,
                              [] { return std::optional<std::string>("bench"); });
  irsdk::IrmSource source(irsdk::IrsdkConfig{}, sdk);
  // Kept outside the loop so that its byte buffer can be reused from frame to frame.
  format_irm::CapturedFrame frame;
  std::uint64_t n = 0;
  long long before = 0;
  for (auto _ : state) {
    if (source.poll(1000) != irsdk::PollOutcome::Frame)
      continue;
    std::int32_t t = 0;
    source.take_frame_into(frame.bytes, t);
    // n counts the frames taken, not the polls, so the sequence has no gap when a poll brings no
    // frame.
    frame.seq = n++;
    frame.tick = static_cast<std::uint32_t>(t);
    const auto layout = source.layout();
    if (layout)
      (void)engine.feed(source, *layout, frame);
    // n is already incremented here, so the count is taken once the 100th frame has been fed. The
    // divisor below leaves out the same 100: 20000 - 100 = 19900 when every poll delivers a frame.
    if (n == 100)
      before = bench::allocation_count(); // steady state from here
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench::allocation_count() - before) / (frames - 100);
  (void)engine.end_session();
}
// The fixed iteration count must stay above 100, or the allocation baseline is never taken and the
// divisor is zero or negative.
BENCHMARK(BM_CapturePathFromMemory)->Iterations(20000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

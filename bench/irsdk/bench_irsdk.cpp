// The SDK reader's cost per frame: wait_for_frame plus typed reads of 20 channels, fed by the
// stand-in's player writing real shared memory at an unlimited rate from another thread, and by
// an in-memory simulator (the reader alone). Counters: frames per second, CPU per frame as a
// share of one core at 60 Hz, and heap allocations per frame. And the frames a reader that is
// late now and then misses (see BM_ReaderMissedFramesWhenLate).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "gridlune/bench/allocation_count.hpp"
#include "gridlune/bench/temp_ibt.hpp"
#include "gridlune/platform/named_event.hpp"
#include "gridlune/platform/shared_memory.hpp"
#include "gridlune/testkit/ibt_builder.hpp"
#include "gridlune/testkit/unique_name.hpp"
#include "irsdk/connection.hpp"
#include "irsdk/fake_sdk.hpp"
#include "irsdk_sim/player.hpp"

namespace {

using namespace gridlune;
namespace t = gridlune::testkit;

// A recording shaped like the simulator's: 270 scalar and array channels, 60 Hz.
const std::filesystem::path& recording() {
  static const std::filesystem::path path = [] {
    t::IbtBuilder b;
    b.tick_rate(60);
    for (int i = 0; i < 200; ++i)
      b.channel("Scalar" + std::to_string(i), i % 3 == 0 ? t::kInt : t::kFloat);
    for (int i = 0; i < 60; ++i)
      b.channel("Flag" + std::to_string(i), t::kBool);
    for (int i = 0; i < 10; ++i)
      b.channel("CarIdx" + std::to_string(i), t::kFloat, 64);
    b.session_info(t::session_info_yaml(t::SessionInfoSpec{}));
    b.frames(600, [](std::uint64_t f, t::FrameWriter& w) {
      for (std::size_t i = 0; i < 200; ++i)
        w.set_at(i, static_cast<double>(f + i) * 0.25);
    });
    return bench::write_temp_ibt(b, "bench_irsdk.ibt");
  }();
  return path;
}

std::vector<std::string> twenty_channels() {
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i)
    names.push_back("Scalar" + std::to_string(i * 7));
  for (int i = 0; i < 4; ++i)
    names.push_back("Flag" + std::to_string(i * 9));
  return names;
}

// Reads frames until the benchmark ends; one iteration is one delivered frame.
void read_frames(benchmark::State& state, irsdk::IrsdkConnection& c) {
  const auto names = twenty_channels();
  // Warm the name cache and the frame buffer: the steady state allocates nothing.
  for (int i = 0; i < 3; ++i) {
    while (irsdk::wait_for_frame(c, 1000).kind != irsdk::FrameWaitKind::Frame) {
    }
    for (const auto& n : names)
      benchmark::DoNotOptimize(irsdk::get_value(c.frame_view(), n));
  }
  long long waits = 0;
  const long long allocations_before = bench::allocation_count();
  for (auto _ : state) {
    irsdk::FrameWait got;
    do {
      got = irsdk::wait_for_frame(c, 1000);
      ++waits;
    } while (got.kind != irsdk::FrameWaitKind::Frame);
    double sum = 0;
    for (const auto& n : names) {
      const auto v = irsdk::get_value(c.frame_view(), n);
      if (v)
        sum += irsdk::value_as_double(*v);
    }
    benchmark::DoNotOptimize(sum);
  }
  const auto frames = static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench::allocation_count() - allocations_before) / frames;
  state.counters["waits_per_frame"] = static_cast<double>(waits) / frames;
}

// The stand-in's player of the recording, looping, writing real shared memory under names of
// its own, its first frame written and the simulator connected. Null, the benchmark skipped,
// when the recording does not load or the shared objects cannot be made.
struct SharedStandIn {
  std::expected<irsdk_sim::Player, std::string> player;
  irsdk::SdkObjectNames names;
  platform::SharedMemoryOwner memory;
  platform::NamedEventSource event;
};

std::unique_ptr<SharedStandIn> start_shared_stand_in(benchmark::State& state) {
  auto rec = irsdk_sim::load_recording(recording());
  if (!rec) {
    state.SkipWithError(rec.error().c_str());
    return nullptr;
  }
  irsdk_sim::PlayerOptions options;
  options.loop = true;
  auto player = irsdk_sim::Player::create(std::move(*rec), options);
  auto names = irsdk::SdkObjectNames::with_suffix("-" + t::unique_object_name("glbench"));
  auto memory = platform::SharedMemoryOwner::create(names.memory, player->image_size());
  auto event = platform::NamedEventSource::create(names.data_valid_event);
  if (!memory || !event) {
    state.SkipWithError("cannot create the shared objects");
    return nullptr;
  }
  auto shared = std::unique_ptr<SharedStandIn>(new SharedStandIn{
      std::move(player), std::move(names), std::move(*memory), std::move(*event)});
  shared->player->start(
      {reinterpret_cast<std::uint8_t*>(shared->memory.data()), shared->memory.size()});
  shared->player->step();
  shared->player->set_connected(true);
  return shared;
}

void BM_ReaderFromStandIn(benchmark::State& state) {
  const auto shared = start_shared_stand_in(state);
  if (!shared)
    return;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      shared->player->step();
      shared->event.signal();
    }
  });
  auto sdk = irsdk::make_system_sdk(shared->names);
  auto c = irsdk::open_irsdk({}, *sdk);
  if (c)
    read_frames(state, *c);
  else
    state.SkipWithError(c.error().to_string().c_str());
  stop = true;
  writer.join();
  state.counters["frames_written"] = static_cast<double>(shared->player->frames_written());
}
BENCHMARK(BM_ReaderFromStandIn)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReaderInMemory(benchmark::State& state) {
  auto rec = irsdk_sim::load_recording(recording());
  if (!rec) {
    state.SkipWithError(rec.error().c_str());
    return;
  }
  irsdk_sim::PlayerOptions options;
  options.loop = true;
  auto player = irsdk_sim::Player::create(std::move(*rec), options);
  irsdk::FakeSdk sdk;
  sdk.image.resize(player->image_size());
  player->start(sdk.image);
  player->step();
  player->set_connected(true);
  // Every wait finds the next frame already written: the reader's own cost.
  sdk.on_wait = [&](std::uint32_t) {
    player->step();
    return platform::EventWait::Signalled;
  };
  auto c = irsdk::open_irsdk({}, sdk);
  if (!c) {
    state.SkipWithError(c.error().to_string().c_str());
    return;
  }
  read_frames(state, *c);
}
BENCHMARK(BM_ReaderInMemory)->Unit(benchmark::kMicrosecond);

// Frames missed by a reader that is late now and then. The stand-in's player writes real shared
// memory at one frame every 5 ms (three rotating buffers: 15 ms of depth) from another thread,
// at a steady cadence (a late writer does not catch up in a burst); after every fourth frame it
// delivers, the reader sleeps for the argument in tenths of a frame period (a late poll). One
// iteration is one delivered frame. Counters: missed_pct, the ticks never delivered as a share
// of the ticks written meanwhile; within_depth_pct, the same for the misses after pauses of
// the reader shorter than the buffers' depth (a loaded machine may pause it for longer than
// it asked); late_pct, the share of pauses longer than the depth; max_gap, the most frames
// missed in a row.
void BM_ReaderMissedFramesWhenLate(benchmark::State& state) {
  using namespace std::chrono;
  constexpr auto period = microseconds(5000);
  constexpr auto depth = period * 3;
  const auto stall = duration_cast<microseconds>(period * state.range(0) / 10);
  const auto shared = start_shared_stand_in(state);
  if (!shared)
    return;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    auto next = steady_clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
      shared->player->step();
      shared->event.signal();
      next = std::max(next + period, steady_clock::now());
      std::this_thread::sleep_until(next);
    }
  });
  auto sdk = irsdk::make_system_sdk(shared->names);
  auto c = irsdk::open_irsdk({}, *sdk);
  if (!c) {
    state.SkipWithError(c.error().to_string().c_str());
    stop = true;
    writer.join();
    return;
  }
  std::int64_t first = -1, last = -1, missed = 0, within = 0, max_gap = 0, delivered = 0;
  std::int64_t pauses = 0, late = 0;
  auto returned = steady_clock::now();
  for (auto _ : state) {
    const auto pause = steady_clock::now() - returned;
    irsdk::FrameWait got;
    do
      got = irsdk::wait_for_frame(*c, 1000);
    while (got.kind == irsdk::FrameWaitKind::Timeout);
    returned = steady_clock::now();
    if (got.kind != irsdk::FrameWaitKind::Frame) {
      state.SkipWithError("the connection was lost");
      break;
    }
    const std::int64_t tick = got.frame->tick;
    if (first >= 0) {
      ++pauses;
      late += pause >= depth ? 1 : 0;
      if (tick > last + 1) {
        missed += tick - last - 1;
        within += pause < depth ? tick - last - 1 : 0;
        max_gap = std::max(max_gap, tick - last - 1);
      }
    } else {
      first = tick;
    }
    last = tick;
    if (++delivered % 4 == 0 && stall.count() > 0)
      std::this_thread::sleep_for(stall);
  }
  stop = true;
  writer.join();
  const auto span = static_cast<double>(std::max<std::int64_t>(last - first, 1));
  state.counters["missed_pct"] = 100.0 * static_cast<double>(missed) / span;
  state.counters["within_depth_pct"] = 100.0 * static_cast<double>(within) / span;
  state.counters["late_pct"] =
      100.0 * static_cast<double>(late) / static_cast<double>(std::max<std::int64_t>(pauses, 1));
  state.counters["max_gap"] = static_cast<double>(max_gap);
  state.counters["stall_us"] = static_cast<double>(stall.count());
}
BENCHMARK(BM_ReaderMissedFramesWhenLate)
    ->Arg(0)
    ->Arg(9)
    ->Arg(15)
    ->Arg(25)
    ->Arg(40)
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

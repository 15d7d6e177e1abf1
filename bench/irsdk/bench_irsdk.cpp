// The SDK reader's cost per frame: wait_for_frame plus typed reads of 20 channels, fed by the
// stand-in's player writing real shared memory at an unlimited rate from another thread, and by
// an in-memory simulator (the reader alone). Counters: frames per second, CPU per frame as a
// share of one core at 60 Hz, and heap allocations per frame.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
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

void BM_ReaderFromStandIn(benchmark::State& state) {
  auto rec = irsdk_sim::load_recording(recording());
  if (!rec) {
    state.SkipWithError(rec.error().c_str());
    return;
  }
  irsdk_sim::PlayerOptions options;
  options.loop = true;
  auto player = irsdk_sim::Player::create(std::move(*rec), options);
  const auto names = irsdk::SdkObjectNames::with_suffix("-" + t::unique_object_name("glbench"));
  auto memory = platform::SharedMemoryOwner::create(names.memory, player->image_size());
  auto event = platform::NamedEventSource::create(names.data_valid_event);
  if (!memory || !event) {
    state.SkipWithError("cannot create the shared objects");
    return;
  }
  player->start({reinterpret_cast<std::uint8_t*>(memory->data()), memory->size()});
  player->step();
  player->set_connected(true);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      player->step();
      event->signal();
    }
  });
  auto sdk = irsdk::make_system_sdk(names);
  auto c = irsdk::open_irsdk({}, *sdk);
  if (c)
    read_frames(state, *c);
  else
    state.SkipWithError(c.error().to_string().c_str());
  stop = true;
  writer.join();
  state.counters["frames_written"] = static_cast<double>(player->frames_written());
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

} // namespace

BENCHMARK_MAIN();

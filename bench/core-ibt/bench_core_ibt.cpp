// The lap scan and the lap views on synthetic recordings built in a temporary folder at start-up:
// - a one-hour file (60 Hz, about 230 MB, 40 laps of 90 s): scan_laps against md5sum-equivalent
//   hashing of the same file (read into one buffer, one MD5 over it), with peak memory;
// - a file of three 2-minute laps: build_file_info and each chart on one lap, warm (the parse is
//   cached, as it is for the interface's chart calls).
// Peak memory is VmHWM, reset before each run through /proc/self/clear_refs (Linux only).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "format_ibt/lap_scan.hpp"
#include "format_ibt/lap_segments.hpp"
#include "gridlune/bench/peak_memory.hpp"
#include "gridlune/bench/temp_ibt.hpp"
#include "gridlune/core/ibt/charts.hpp"
#include "gridlune/core/ibt/file_info.hpp"
#include "gridlune/core/ibt/view_cache.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/testkit/ibt_builder.hpp"

namespace {

namespace fi = gridlune::format_ibt;
namespace ci = gridlune::core::ibt;
namespace t = gridlune::testkit;
using gridlune::bench::reset_peak;

std::filesystem::path g_hour;
std::uint64_t g_hour_size = 0;
std::filesystem::path g_laps;

// Lap-related channels plus filler floats up to about 1066 bytes per frame.
std::filesystem::path build_file(const std::string& name, std::uint64_t frames,
                                 std::uint64_t lap_frames) {
  t::IbtBuilder b;
  b.tick_rate(60);
  b.channel("SessionTime", t::kDouble, 1, "s")
      .channel("Lap", t::kInt)
      .channel("LapDistPct", t::kFloat, 1, "%")
      .channel("Speed", t::kFloat, 1, "m/s")
      .channel("FuelLevel", t::kFloat, 1, "l")
      .channel("PlayerTrackSurface", t::kInt)
      .channel("LapLastLapTime", t::kFloat, 1, "s")
      .channel("LapBestLap", t::kInt)
      .channel("LapBestLapTime", t::kFloat, 1, "s")
      .channel("SteeringWheelAngle", t::kFloat, 1, "rad")
      .channel("Lat", t::kDouble, 1, "deg")
      .channel("Lon", t::kDouble, 1, "deg");
  for (int i = 0; i < 252; ++i)
    b.channel("Float" + std::to_string(i), t::kFloat, 1, "m/s");
  b.session_info(t::session_info_yaml({}));
  b.frames(frames, [lap_frames](std::uint64_t f, t::FrameWriter& w) {
    const double x = static_cast<double>(f);
    const std::uint64_t lap = f / lap_frames;
    const double in_lap = static_cast<double>(f % lap_frames) / static_cast<double>(lap_frames);
    w.set_at(0, x / 60.0).set_at(1, static_cast<double>(lap)).set_at(2, in_lap);
    w.set_at(3, 40.0 + 20.0 * std::sin(in_lap * 20.0)).set_at(4, 60.0 - x * 1e-4);
    w.set_at(5, 3).set_at(6, lap == 0 ? 0.0 : static_cast<double>(lap_frames) / 60.0 + 0.5);
    w.set_at(7, 1).set_at(8, static_cast<double>(lap_frames) / 60.0 + 0.5);
    w.set_at(9, 0.6 * std::sin(in_lap * 40.0));
    w.set_at(10, 47.2 + 0.01 * std::sin(in_lap * 6.283))
        .set_at(11, 14.7 + 0.01 * std::cos(in_lap * 6.283));
    for (std::size_t k = 12; k < 264; k += 8)
      w.set_at(k, x);
  });
  return gridlune::bench::write_temp_ibt(b, name);
}

// The file's size next to the peak-memory counters.
struct PeakTracker : gridlune::bench::PeakTracker {
  void report(benchmark::State& state) const {
    gridlune::bench::PeakTracker::report(state);
    state.counters["file_MB"] = static_cast<double>(g_hour_size) / (1024.0 * 1024.0);
  }
};

// md5sum's work: the file read into one buffer and hashed in one call.
void BM_Md5WholeFile(benchmark::State& state) {
  PeakTracker peak;
  for (auto _ : state) {
    const long base = reset_peak();
    auto bytes = gridlune::platform::read_whole_file(g_hour);
    if (!bytes) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(gridlune::platform::md5_hex(*bytes));
    peak.measure(base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_hour_size));
  peak.report(state);
}

// Hashing alone, the buffer already in memory.
void BM_Md5OneBuffer(benchmark::State& state) {
  const auto bytes = gridlune::platform::read_whole_file(g_hour);
  if (!bytes) {
    state.SkipWithError("read failed");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(gridlune::platform::md5_hex(*bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_hour_size));
}

void BM_ScanLaps(benchmark::State& state) {
  PeakTracker peak;
  std::size_t parts = 0;
  for (auto _ : state) {
    const long base = reset_peak();
    auto split = fi::scan_laps(g_hour);
    if (!split) {
      state.SkipWithError(split.error().c_str());
      return;
    }
    parts = split->parts.size();
    peak.measure(base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_hour_size));
  state.counters["parts"] = static_cast<double>(parts);
  peak.report(state);
}

// A Lap value that changes every frame of a one-hour file.
void BM_MergeFlappingLap(benchmark::State& state) {
  std::vector<fi::LapSegment> segs;
  for (std::uint64_t f = 0; f < 216000; ++f)
    fi::push_lap_segment(segs, static_cast<int>(f % 2), f);
  for (auto _ : state)
    benchmark::DoNotOptimize(fi::merge_short_segments(segs, 15));
}

void BM_BuildFileInfo(benchmark::State& state) {
  for (auto _ : state) {
    ci::IbtViewCache cache; // cold: parse and scan
    auto info = ci::build_file_info(cache, g_laps.string());
    if (!info)
      state.SkipWithError(info.error().c_str());
  }
}

struct Warm {
  ci::IbtViewCache cache;
  gridlune::records::TelemetryFileInfo file;
  gridlune::records::TelemetryLapInfo lap;
  Warm() {
    auto info = ci::build_file_info(cache, g_laps.string());
    if (!info || info->laps.size() < 2)
      std::exit(2);
    file = *info;
    lap = info->laps[1]; // a full 2-minute lap
  }
};
Warm& warm() {
  static Warm w;
  return w;
}

void BM_ChannelSeries(benchmark::State& state) {
  auto& w = warm();
  for (auto _ : state)
    benchmark::DoNotOptimize(ci::build_channel_series(w.cache, w.file, w.lap, "Speed", "km/h"));
  state.counters["frames"] = static_cast<double>(w.lap.end_frame - w.lap.start_frame + 1);
}
void BM_DeltaSeries(benchmark::State& state) {
  auto& w = warm();
  auto other = w.file.laps[0];
  for (auto _ : state)
    benchmark::DoNotOptimize(ci::build_delta_series(w.cache, w.file, w.lap, w.file, other));
}
void BM_TrackMap(benchmark::State& state) {
  auto& w = warm();
  for (auto _ : state)
    benchmark::DoNotOptimize(ci::build_track_map(w.cache, w.file, w.lap));
}
void BM_TrackSections(benchmark::State& state) {
  auto& w = warm();
  for (auto _ : state)
    benchmark::DoNotOptimize(ci::detect_track_sections(w.cache, w.file, w.lap));
}

BENCHMARK(BM_Md5WholeFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Md5OneBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanLaps)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MergeFlappingLap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFileInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelSeries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaSeries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackSections)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  g_hour = build_file("gridlune_bench_scan_one_hour.ibt", 60ull * 3600, 5400);
  g_hour_size = std::filesystem::file_size(g_hour);
  g_laps = build_file("gridlune_bench_two_minute_laps.ibt", 3 * 7200 + 600, 7200);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(g_hour);
  std::filesystem::remove(g_laps);
  return 0;
}

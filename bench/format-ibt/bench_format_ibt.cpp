// The IBT reader on a synthetic one-hour recording (60 Hz, 270 channels, about 236 MB), built in
// a temporary folder at start-up; the lap scan on a one-hour recording made of real frames,
// timed side by side with one MD5 pass over the same file (the machine's limit for it). Baseline:
// reading the file into memory with one read call. Counters: MB/s, and the peak resident memory of
// the process during the operation (VmHWM, reset before each run through /proc/self/clear_refs),
// absolute and above the resident memory before the run, also as a multiple of the file size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "format_ibt/ibt_file.hpp"
#include "format_ibt/lap_scan.hpp"
#include "format_ibt/stream_reader.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/bench/machine_limits.hpp"
#include "gridlune/bench/peak_memory.hpp"
#include "gridlune/bench/temp_ibt.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/testkit/ibt_builder.hpp"

namespace {

namespace fi = gridlune::format_ibt;
namespace t = gridlune::testkit;
using gridlune::bench::reset_peak;

std::filesystem::path g_path;
std::uint64_t g_size = 0;
std::filesystem::path g_real_hour;

std::filesystem::path build_file() {
  t::IbtBuilder b;
  b.tick_rate(60);
  for (int i = 0; i < 4; ++i)
    b.channel("Double" + std::to_string(i), t::kDouble, 1, "s");
  for (int i = 0; i < 4; ++i)
    b.channel("Int" + std::to_string(i), t::kInt);
  for (int i = 0; i < 262; ++i)
    b.channel("Float" + std::to_string(i), t::kFloat, 1, "m/s");
  b.session_info(t::session_info_yaml({}));
  const std::uint64_t frames = 60ull * 3600;
  b.frames(frames, [](std::uint64_t f, t::FrameWriter& w) {
    const double x = static_cast<double>(f);
    w.set_at(0, x / 60.0)
        .set_at(4, static_cast<double>(f / 5400))
        .set_at(8, x * 0.01)
        .set_at(9, x * 0.02);
    for (std::size_t k = 10; k < 270; k += 16)
      w.set_at(k, x);
  });
  b.lap_count(40);
  return gridlune::bench::write_temp_ibt(b, "gridlune_bench_one_hour.ibt");
}

// The file's size next to the peak-memory counters.
struct PeakTracker : gridlune::bench::PeakTracker {
  void report(benchmark::State& state) const {
    gridlune::bench::PeakTracker::report(state);
    state.counters["peak_above_base_x_file"] =
        static_cast<double>(worst_above) * 1024.0 / static_cast<double>(g_size);
    state.counters["file_MB"] = static_cast<double>(g_size) / (1024.0 * 1024.0);
  }
};

void BM_PlainRead(benchmark::State& state) {
  PeakTracker peak;
  for (auto _ : state) {
    const long base = reset_peak();
    auto file = gridlune::platform::ReadFile::open(g_path);
    auto size = file->size();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
    auto n = file->read_at(0, bytes);
    if (!n || *n != bytes.size())
      state.SkipWithError("short read");
    benchmark::DoNotOptimize(bytes.data());
    peak.measure(base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_size));
  peak.report(state);
}

void BM_ParseIbtFile(benchmark::State& state) {
  PeakTracker peak;
  for (auto _ : state) {
    const long base = reset_peak();
    auto f = fi::parse_ibt_file(g_path);
    if (!f || f->frame_count != 216000)
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(f->frame_data.data());
    peak.measure(base);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_size));
  peak.report(state);
}

void BM_StreamingHeader(benchmark::State& state) {
  for (auto _ : state) {
    auto file = gridlune::platform::ReadFile::open(g_path);
    auto h = fi::read_ibt_header_streaming(*file);
    if (!h || h->frameCount != 216000)
      state.SkipWithError("header failed");
    benchmark::DoNotOptimize(h->dataStart);
  }
}

// Whole-file consumers: every value of every frame through the reusable frame view.
void BM_VisitFramesAllValues(benchmark::State& state) {
  static const auto file = fi::parse_ibt_file(g_path);
  if (!file) {
    state.SkipWithError("parse failed");
    return;
  }
  fi::FrameView probe(*file);
  std::vector<fi::FrameView::Key> keys;
  for (const auto& v : file->vars) {
    if (auto k = probe.key(v.name))
      keys.push_back(*k);
  }
  for (auto _ : state) {
    double sum = 0;
    fi::visit_frames(*file, [&](std::uint64_t, const fi::FrameView& view) {
      for (const auto k : keys)
        sum += fi::frame_value_as_f64(view, k);
    });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * file->frame_count * keys.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->frame_data.size()));
}

// scan_laps (every part's digest and the file's) against one MD5 pass over the file, both
// timed in each iteration; the counters are the best of each and their ratio, with the scan's
// peak memory.
void BM_ScanLapsVsMd5Pass(benchmark::State& state) {
  gridlune::bench::SideBySide times;
  gridlune::bench::PeakTracker peak;
  std::size_t parts = 0;
  for (auto _ : state) {
    const double limit = gridlune::bench::md5_pass_seconds(g_real_hour);
    const long base = reset_peak();
    const auto start = std::chrono::steady_clock::now();
    auto split = fi::scan_laps(g_real_hour);
    const double job = gridlune::bench::seconds_since(start);
    peak.measure(base);
    if (!split) {
      state.SkipWithError(split.error().c_str());
      return;
    }
    parts = split->parts.size();
    state.SetIterationTime(job);
    times.job(job);
    times.limit(0, limit);
  }
  times.report(state, "scan", {"md5_pass"});
  state.counters["parts"] = static_cast<double>(parts);
  peak.report(state);
}

BENCHMARK(BM_ScanLapsVsMd5Pass)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseIbtFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StreamingHeader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VisitFramesAllValues)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  g_path = build_file();
  g_size = std::filesystem::file_size(g_path);
  g_real_hour = gridlune::bench::write_temp_one_hour_real("gridlune_bench_real_one_hour.ibt");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(g_path);
  std::filesystem::remove(g_real_hour);
  return 0;
}

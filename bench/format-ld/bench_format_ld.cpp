// IBT to LD on a one-hour recording made of real frames, timed side by side with a plain copy of
// the same file (the machine's limit for it), and on a synthetic one-hour recording (60 Hz, every
// catalogue source as a channel, about 240 MB), built in a temporary folder at start-up. Counters:
// the LD size and the MB/s of LD written, and the peak resident memory during a conversion (VmHWM,
// reset before each run through /proc/self/clear_refs), absolute and above the resident memory
// before the run, next to the budget source + LD + 64 MB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "format_ibt/ibt_file.hpp"
#include "format_ld/catalogue.hpp"
#include "format_ld/convert.hpp"
#include "format_ld/ibt_source.hpp"
#include "gridlune/bench/machine_limits.hpp"
#include "gridlune/bench/peak_memory.hpp"
#include "gridlune/bench/temp_ibt.hpp"
#include "gridlune/testkit/ibt_builder.hpp"

namespace {

namespace fl = gridlune::format_ld;
namespace t = gridlune::testkit;

std::filesystem::path g_source;
std::filesystem::path g_target;
std::uint64_t g_source_size = 0;
std::filesystem::path g_real_hour;

std::filesystem::path build_file() {
  t::IbtBuilder b;
  b.tick_rate(60);
  b.channel("SessionTime", t::kDouble, 1, "s");
  b.channel("Lap", t::kInt);
  b.channel("Lat", t::kDouble, 1, "deg");
  b.channel("Lon", t::kDouble, 1, "deg");
  b.channel("SteeringWheelTorque_ST", t::kFloat, 6, "N*m");
  std::set<std::string> added = {"SessionTime", "Lap", "Lat", "Lon", "SteeringWheelTorque_ST",
                                 "Beacon"};
  for (const auto& spec : fl::LD_CHANNEL_CATALOGUE) {
    const std::string source(fl::ld_channel_source(spec.name));
    if (fl::is_placeholder(spec) || !added.insert(source).second)
      continue;
    b.channel(source, spec.kind == 3 ? t::kInt : t::kFloat, 1, std::string(spec.unit));
  }
  b.session_info(t::session_info_yaml({}));
  const std::uint64_t frames = 60ull * 3600;
  const std::size_t channels = added.size() - 1;
  b.frames(frames, [channels](std::uint64_t f, t::FrameWriter& w) {
    const double x = static_cast<double>(f);
    const double pct = static_cast<double>(f % 5'400) / 5'400.0;
    w.set_at(0, x / 60.0).set_at(1, static_cast<double>(f / 5'400));
    w.set_at(2, 47.2197 + 0.001 * std::sin(pct * 6.28))
        .set_at(3, 14.7647 + 0.001 * std::cos(pct * 6.28));
    for (int e = 0; e < 6; ++e)
      w.set_at(4, std::sin(x / 7.0 + e), e);
    for (std::size_t k = 5; k < channels; ++k)
      w.set_at(k, std::fmod(x * 0.37 + static_cast<double>(k), 97.0) * 0.25);
    w.set("LapDistPct", pct);
  });
  return gridlune::bench::write_temp_ibt(b, "gridlune_bench_ld_one_hour.ibt");
}

// convert_ibt_to_ld (LD and LDX) against copying the source file, plain and flushed to the disk
// (the export's own write is flushed before it replaces the target), all timed in each
// iteration; the counters are the best of each and the ratios, with the conversion's peak
// memory. The copies write the source's bytes once, without replacing anything; the conversion
// writes more (ld_per_source: the LD's size over the source's, about 1.3) through a temporary
// file that is flushed, renamed over the target and its folder flushed, then the sidecar the
// same way. So copy_synced is the like-for-like limit (the same durability); the plain copy
// leaves its bytes in the page cache and is the lower bound. ld_copy_synced copies the LD file
// the conversion made (from the page cache), flushed: the cost of storing the output's bytes
// alone, with nothing computed.
void BM_ConvertVsCopy(benchmark::State& state) {
  gridlune::bench::SideBySide times;
  gridlune::bench::PeakTracker peak;
  const auto copy = std::filesystem::path(g_target).replace_filename("gridlune_bench_copy.ibt");
  const auto ld_copy = std::filesystem::path(g_target).replace_filename("gridlune_bench_copy.ld");
  for (auto _ : state) {
    times.limit(0, gridlune::bench::copy_seconds(g_real_hour, copy, false));
    times.limit(1, gridlune::bench::copy_seconds(g_real_hour, copy, true));
    // A new target, as the copies have: replacing an old one would add its deletion.
    std::filesystem::remove(g_target);
    const long base = gridlune::bench::reset_peak();
    const auto start = std::chrono::steady_clock::now();
    const auto result = fl::convert_ibt_to_ld(g_real_hour.string(), g_target.string());
    const double job = gridlune::bench::seconds_since(start);
    peak.measure(base);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    state.SetIterationTime(job);
    times.job(job);
    times.limit(2, gridlune::bench::copy_seconds(g_target, ld_copy, true));
  }
  times.report(state, "convert", {"copy", "copy_synced", "ld_copy_synced"});
  peak.report(state);
  std::error_code ec;
  const auto ld_size = std::filesystem::file_size(g_target, ec);
  const auto source_size = std::filesystem::file_size(g_real_hour, ec);
  if (!ec && source_size > 0)
    state.counters["ld_per_source"] =
        static_cast<double>(ld_size) / static_cast<double>(source_size);
}
BENCHMARK(BM_ConvertVsCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

void BM_ConvertOneHour(benchmark::State& state) {
  std::uint64_t ld_size = 0;
  gridlune::bench::PeakTracker peak;
  for (auto _ : state) {
    const long base = gridlune::bench::reset_peak();
    const auto result = fl::convert_ibt_to_ld(g_source.string(), g_target.string());
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    peak.measure(base);
    ld_size = std::filesystem::file_size(g_target);
  }
  const double mb = 1024.0 * 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(ld_size) * state.iterations());
  state.counters["ld_MB"] = static_cast<double>(ld_size) / mb;
  state.counters["source_MB"] = static_cast<double>(g_source_size) / mb;
  peak.report(state);
  state.counters["budget_MB"] = static_cast<double>(g_source_size + ld_size) / mb + 64.0;
}
BENCHMARK(BM_ConvertOneHour)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The writer alone: the recording is parsed once, outside the timing; each run builds and
// writes the LD file and its sidecar from it.
void BM_WriteLdFromParsedFile(benchmark::State& state) {
  auto file = gridlune::format_ibt::parse_ibt_file(g_source);
  if (!file) {
    state.SkipWithError(file.error().c_str());
    return;
  }
  const fl::IbtFrameSource source(*file);
  const fl::LdSessionInfo info = fl::ld_session_info(*file);
  const fl::LdHeaderTexts texts = fl::ld_header_texts(info, fl::first_player_car_idx(*file));
  std::uint64_t ld_size = 0;
  for (auto _ : state) {
    const auto result = fl::write_ld(g_source.string(), g_target.string(), source, info, texts);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    ld_size = std::filesystem::file_size(g_target);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(ld_size) * state.iterations());
  state.counters["ld_MB"] = static_cast<double>(ld_size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_WriteLdFromParsedFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  g_source = build_file();
  g_source_size = std::filesystem::file_size(g_source);
  g_target = std::filesystem::temp_directory_path() / "gridlune_bench_ld_one_hour.ld";
  g_real_hour = gridlune::bench::write_temp_one_hour_real("gridlune_bench_ld_real_one_hour.ibt");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(g_source);
  std::filesystem::remove(g_real_hour);
  std::filesystem::remove(g_target);
  std::filesystem::remove(std::filesystem::path(g_target).replace_extension(".ldx"));
  return 0;
}

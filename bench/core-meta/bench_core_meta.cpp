// The metadata scan of a folder of 500 small IBT files: the first scan (every file parsed, lap
// scanned and stored) and a rescan of the unchanged folder (everything from the index).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "gridlune/bench/peak_memory.hpp"
#include "gridlune/core/ibt/file_info.hpp"
#include "gridlune/core/ibt/meta_index.hpp"
#include "gridlune/core/ibt/meta_scan.hpp"
#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/core/ibt/view_cache.hpp"
#include "gridlune/testkit/ibt_builder.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace gridlune;

constexpr int kFiles = 500;

// A folder of kFiles three-lap files at 60 Hz (about 40 s of data each), made once per run.
class Fixture {
public:
  Fixture() {
    data_ = root_ / "telemetry";
    fs::create_directories(data_);
    testkit::IbtBuilder b;
    b.tick_rate(60)
        .channel("SessionTime", testkit::kDouble)
        .channel("Lap", testkit::kInt)
        .channel("Speed", testkit::kFloat, 1, "m/s")
        .channel("FuelLevel", testkit::kFloat, 1, "l")
        .session_info(testkit::session_info_yaml({}));
    b.frames(2400, [](std::uint64_t f, testkit::FrameWriter& w) {
      w.set("SessionTime", 100.0 + static_cast<double>(f) / 60.0);
      w.set("Lap", static_cast<double>(f / 800));
      w.set("Speed", 30.0 + static_cast<double>(f % 50));
      w.set("FuelLevel", 40.0 - static_cast<double>(f) * 0.001);
    });
    for (int i = 0; i < kFiles; ++i)
      b.write_to(data_ / ("session_" + std::to_string(i) + ".ibt"));
  }
  std::string dir_text() const { return core::ibt::path_to_text(data_); }
  fs::path meta() const { return root_ / "ibt-meta"; }

private:
  testkit::TempDir root_{"gridlune-bench-meta"};
  fs::path data_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Files scanned and laps found by one scan.
struct ScanCount {
  std::size_t files = 0;
  std::size_t laps = 0;
};

ScanCount scan_once(const Fixture& f) {
  core::ibt::IbtViewCache cache;
  core::ibt::MetaStore store;
  store.folder = f.meta();
  store.build = [&cache](const std::string& p) { return core::ibt::build_file_info(cache, p); };
  platform::NullEventSink sink;
  auto result = core::ibt::run_ibt_meta_scan(f.dir_text(), store, sink);
  ScanCount count;
  if (!result)
    return count;
  count.files = result->size();
  for (const auto& info : *result)
    count.laps += info.laps.size();
  return count;
}

void BM_MetaScanFirst(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(f.meta(), ec);
    state.ResumeTiming();
    const ScanCount count = scan_once(f);
    if (count.files != kFiles)
      state.SkipWithError("scan failed");
    state.counters["laps"] = static_cast<double>(count.laps);
  }
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_MetaScanFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MetaScanUnchanged(benchmark::State& state) {
  const Fixture& f = fixture();
  std::error_code ec;
  fs::remove_all(f.meta(), ec);
  scan_once(f);
  for (auto _ : state) {
    const ScanCount count = scan_once(f);
    if (count.files != kFiles)
      state.SkipWithError("scan failed");
    state.counters["laps"] = static_cast<double>(count.laps);
  }
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_MetaScanUnchanged)->Unit(benchmark::kMillisecond);

// 500 recordings whose frames are as wide as the simulator's (about 1 KB) and half a minute long:
// about 1.3 MB each, 650 MB in all.
class WideFixture {
public:
  WideFixture() {
    data_ = root_ / "telemetry";
    fs::create_directories(data_);
    testkit::IbtBuilder b;
    b.tick_rate(60)
        .channel("SessionTime", testkit::kDouble)
        .channel("Lap", testkit::kInt)
        .channel("Speed", testkit::kFloat, 1, "m/s")
        .channel("FuelLevel", testkit::kFloat, 1, "l")
        .channel("Padding", testkit::kFloat, 250)
        .session_info(testkit::session_info_yaml({}));
    b.frames(1200, [](std::uint64_t f, testkit::FrameWriter& w) {
      w.set("SessionTime", 100.0 + static_cast<double>(f) / 60.0);
      w.set("Lap", static_cast<double>(f / 400));
      w.set("Speed", 30.0 + static_cast<double>(f % 50));
      w.set("FuelLevel", 40.0 - static_cast<double>(f) * 0.001);
    });
    for (int i = 0; i < kFiles; ++i)
      b.write_to(data_ / ("session_" + std::to_string(i) + ".ibt"));
  }
  std::string dir_text() const { return core::ibt::path_to_text(data_); }
  fs::path meta() const { return root_ / "ibt-meta"; }

private:
  testkit::TempDir root_{"gridlune-bench-meta-wide"};
  fs::path data_;
};

// Peak memory of a first scan of the wide folder. Arg 0: the program's store (records built
// without keeping the parse, cache of the default budget); arg 1: every parse kept through the
// cache with a budget of 1 GiB, as scans worked before.
void BM_MetaScanPeakMemory(benchmark::State& state) {
  static WideFixture f;
  const bool keep = state.range(0) == 1;
  gridlune::bench::PeakTracker peak;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(f.meta(), ec);
    const long base = gridlune::bench::reset_peak();
    state.ResumeTiming();
    std::size_t files = 0;
    std::uint64_t cached = 0;
    {
      core::ibt::IbtViewCache cache(keep ? std::uint64_t{1} << 30
                                         : core::ibt::IbtViewCache::kDefaultBudget);
      core::ibt::MetaStore store = core::ibt::default_meta_store(cache);
      store.folder = f.meta();
      if (keep)
        store.summarize = store.build;
      platform::NullEventSink sink;
      auto result = core::ibt::run_ibt_meta_scan(f.dir_text(), store, sink);
      files = result ? result->size() : 0;
      cached = cache.used();
    }
    peak.measure(base);
    if (files != kFiles)
      state.SkipWithError("scan failed");
    state.counters["cache_MB"] = static_cast<double>(cached) / 1e6;
  }
  peak.report(state);
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_MetaScanPeakMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

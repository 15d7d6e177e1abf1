// Reading and writing the scan_ibt_meta reply: 10,000 file summaries with their laps.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gridlune/records/telemetry.hpp"
#include "gridlune/records/text_reader.hpp"

namespace {

using namespace gridlune::records;

// Builds the same list on every call, with nothing random in it, so that text sizes and timings
// compare between runs. Display names are unique, but paths repeat every 28 files: i = 0 and i =
// 28 both end in "-12-1.ibt".
std::vector<TelemetryFileInfo> make_files() {
  std::vector<TelemetryFileInfo> files;
  files.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    TelemetryFileInfo f;
    f.file_path = "C:\\Users\\driver\\Documents\\iRacing\\telemetry\\porsche911rgt3_spa " +
                  std::to_string(2026) + "-12-" + std::to_string(i % 28 + 1) + ".ibt";
    f.display_name = "Porsche 911 GT3 R \xC2\xB7 Spa \xC2\xB7 " + std::to_string(i);
    f.track_name = "Circuit de Spa-Francorchamps";
    f.track_id = 163;
    f.car = "porsche911rgt3";
    f.driver = "Driver Name";
    f.tick_rate = 60;
    f.track_sectors = {0.0, 31.415926, 64.75, 88.125};
    for (int l = 0; l < 8; ++l) {
      TelemetryLapInfo lap;
      lap.lap_number = l;
      // Laps abut and the end frame is inclusive: lap 0 covers frames 0 to 8299 and lap 1 covers
      // 8300 to 16599.
      lap.start_frame = static_cast<std::uint64_t>(l) * 8300;
      lap.end_frame = lap.start_frame + 8299;
      lap.duration_seconds = 138.28333333333333 + l * 0.017;
      lap.max_speed = 271.6289978027344;
      lap.avg_speed = 181.40625 + l;
      lap.fuel_start = 60.0 - l * 2.7;
      lap.fuel_consumed = 2.6999998092651367;
      lap.has_fuel = true;
      if (l == 0)
        lap.flags = {LapFlag::OutLap};
      if (l == 7)
        lap.flags = {LapFlag::PitIn, LapFlag::PitOut};
      lap.is_best_lap = l == 3 ? 1 : 0;
      // The shown number counts from one, so lap_number 0 reads "Lap 1".
      lap.display_text = "Lap " + std::to_string(l + 1) + " \xC2\xB7 2:18.283";
      f.laps.push_back(std::move(lap));
    }
    files.push_back(std::move(f));
  }
  return files;
}

// Built once, on the first call, and shared by the benchmarks. Each of them calls this before its
// timed loop, so the building never counts.
const std::vector<TelemetryFileInfo>& files() {
  static const auto f = make_files();
  return f;
}

void BM_WriteFileInfoList(benchmark::State& state) {
  const auto& f = files();
  // Each iteration writes the same text, so the last size stands for all of them in the totals
  // below.
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = TelemetryFileInfo::list_to_json(f);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteFileInfoList)->Unit(benchmark::kMillisecond);

// The text is written before the loop, so only the reading into typed records is timed. The size
// check catches a read that succeeds but loses files.
void BM_ReadFileInfoList(benchmark::State& state) {
  const std::string text = TelemetryFileInfo::list_to_json(files());
  for (auto _ : state) {
    auto r = read_json<std::vector<TelemetryFileInfo>>(text);
    if (!r || r->size() != 10000)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFileInfoList)->Unit(benchmark::kMillisecond);

// The same text as in BM_ReadFileInfoList, but parsed to a generic value without filling the
// records, so the two times can be set side by side.
void BM_ParseValueFileInfoList(benchmark::State& state) {
  const std::string text = TelemetryFileInfo::list_to_json(files());
  for (auto _ : state) {
    auto r = parse_value(text);
    if (!r)
      state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(&*r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValueFileInfoList)->Unit(benchmark::kMillisecond);

} // namespace

// Scan rounds of the IBT picker over a folder of 200 recordings: a round when every file has
// been analysed already (the periodic case), and the first round that analyses them all. The
// clock does not sleep, so the times are the rounds' own work; a real round adds its one 2 s
// settle wait per folder that has candidates.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gridlune/core/picker/picker.hpp"
#include "gridlune/logging/setup.hpp"
#include "gridlune/testkit/ibt_builder.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace gridlune;
using namespace gridlune::core::picker;

constexpr int kFiles = 200;

class InstantClock final : public platform::Clock {
public:
  Steady steady_now() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t unix_ms() const override { return platform::system_clock().unix_ms(); }
  void sleep_for(std::chrono::nanoseconds) override {}
  bool sleep_for(std::chrono::nanoseconds, std::stop_token stop) override {
    return !stop.stop_requested();
  }
};

// kFiles three-lap files at 60 Hz (40 s of data, about 130 KiB each), made once per run.
class Fixture {
public:
  Fixture() {
    fs::create_directories(folder());
    testkit::IbtBuilder b;
    b.tick_rate(60)
        .channel("SessionTime", testkit::kDouble)
        .channel("Lap", testkit::kInt)
        .channel("Speed", testkit::kFloat, 1, "m/s")
        .channel("FuelLevel", testkit::kFloat, 1, "l")
        .channel("Pad", testkit::kDouble, 4)
        .session_info(testkit::session_info_yaml({}));
    for (int i = 0; i < kFiles; ++i) {
      b.frames(2400, [i](std::uint64_t f, testkit::FrameWriter& w) {
        w.set("SessionTime", 100.0 + static_cast<double>(f) / 60.0);
        w.set("Lap", static_cast<double>(f / 800));
        w.set("Speed", 30.0 + static_cast<double>((f + static_cast<std::uint64_t>(i)) % 50));
        w.set("FuelLevel", 40.0 - static_cast<double>(f) * 0.001);
      });
      b.write_to(folder() / ("session_" + std::to_string(i) + ".ibt"));
    }
  }
  fs::path folder() const { return root_ / "telemetry"; }

  std::unique_ptr<IbtPicker> picker() const {
    PickerServices s;
    s.clock = std::make_shared<InstantClock>();
    auto folders = std::make_shared<platform::FixedKnownFolders>();
    folders->documents_folder = root_ / "docs";
    s.folders = folders;
    s.upload_slots =
        std::make_shared<core::uploads::UploadSlots>(core::uploads::default_upload_slot_limit());
    auto p = std::make_unique<IbtPicker>(std::move(s));
    p->set_scan_dir(folder());
    return p;
  }

private:
  testkit::TempDir root_{"gridlune-bench-picker"};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void quiet_log() {
  static const bool once = [] {
    logging::init(logging::Targets{.standard_output = false, .logs_dir = std::nullopt});
    return true;
  }();
  (void)once;
}

void BM_ScanRoundNothingNew(benchmark::State& state) {
  quiet_log();
  auto picker = fixture().picker();
  if (!picker->scan_now())
    state.SkipWithError("first round failed");
  std::uint64_t processed = 0;
  for (auto _ : state) {
    auto r = picker->scan_now();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    processed = r->already_processed;
  }
  state.counters["files"] = static_cast<double>(processed);
}
BENCHMARK(BM_ScanRoundNothingNew)->Unit(benchmark::kMillisecond);

void BM_ScanRoundAllNew(benchmark::State& state) {
  quiet_log();
  std::uint64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto picker = fixture().picker();
    state.ResumeTiming();
    auto r = picker->scan_now();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    found = r->found;
  }
  state.counters["files"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanRoundAllNew)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

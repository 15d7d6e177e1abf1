// IRM segment uploads to the fake hub on loopback over the system's HTTP client: throughput of
// 64 MiB segments with the limit off, and how closely the paced body holds the rate limit over
// ten seconds (counter rate_error_pct: the achieved rate's distance from the limit, in percent).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gridlune/core/irm/part_request.hpp"
#include "gridlune/testkit/fake_services.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using gridlune::core::irm::IrmPartUpload;
using gridlune::core::irm::UploadSpeed;
using gridlune::testkit::FakeServices;

// Started on the first call and then shared by both benchmarks. A failed start ends the process
// with status 1, because without the hub there is nothing to upload to.
FakeServices& fake() {
  static const std::unique_ptr<FakeServices> instance = [] {
    auto started = FakeServices::start();
    if (!started) {
      std::fprintf(stderr, "fake services: %s\n", started.error().c_str());
      std::exit(1);
    }
    return std::move(*started);
  }();
  return *instance;
}

// One folder for the whole process, so a segment written for one run is still there when the
// benchmark function is entered again.
const gridlune::testkit::TempDir& folder() {
  static const gridlune::testkit::TempDir dir("gridlune-bench-irm");
  return dir;
}

// The size is part of the name, and a file that already has that size is reused.
fs::path segment(std::uint64_t bytes) {
  const fs::path p = folder() / ("seg-" + std::to_string(bytes) + ".irm");
  // The existence test comes first because file_size throws on a missing path. A file of the wrong
  // length is truncated and written anew.
  if (!fs::exists(p) || fs::file_size(p) != bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    // i * 131 alone repeats every 256 bytes as a char; adding i >> 9 shifts the pattern by one
    // every 512 bytes.
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>(i * 131 + (i >> 9));
    // The last write may be short: 2,621,440 bytes go out as two blocks of 1,048,576 and one of
    // 524,288.
    for (std::uint64_t left = bytes; left > 0;) {
      const auto n = std::min<std::uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  return p;
}

// A rate of 0 turns the limit off.
IrmPartUpload upload_of(const fs::path& path, std::uint64_t rate, const std::string& base) {
  IrmPartUpload u;
  u.access_token = "bench-token";
  u.base_url = base;
  u.path = path;
  // A session per segment file: the hub files a part under its session and number, and refuses
  // other bytes under a key it already holds.
  u.meta = {"bench-" + path.stem().string(), "Driver", "Track", "1", "2", "3", "4"};
  u.part_index = 1;
  u.rate = rate;
  return u;
}

// The segment is written before the loop, so creating it is not timed.
void BM_IrmUploadUnlimited(benchmark::State& state) {
  const std::uint64_t size = 64ull << 20;
  const fs::path seg = segment(size);
  const std::string base = fake().hub_base();
  auto transport = gridlune::core::uploads::system_hub_transport();
  auto clock = gridlune::platform::shared_system_clock();
  UploadSpeed speed;
  for (auto _ : state) {
    auto r =
        gridlune::core::irm::upload_irm_part(*transport, upload_of(seg, 0, base), speed, *clock);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  (void)fake().reset();
}
BENCHMARK(BM_IrmUploadUnlimited)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The segment holds ten seconds' worth of bytes at the limit: 2,097,152 B/s gives 20,971,520
// bytes.
void BM_IrmRateLimitOverTenSeconds(benchmark::State& state) {
  const auto rate = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t size = rate * 10;
  const fs::path seg = segment(size);
  const std::string base = fake().hub_base();
  auto transport = gridlune::core::uploads::system_hub_transport();
  auto clock = gridlune::platform::shared_system_clock();
  UploadSpeed speed;
  double worst = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r =
        gridlune::core::irm::upload_irm_part(*transport, upload_of(seg, rate, base), speed, *clock);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    // Too fast and too slow count alike. An upload taking 10.2 s instead of 10 achieves about
    // 98.04 % of the limit, an error of about 1.96 %.
    const double achieved = static_cast<double>(size) / secs;
    worst = std::max(worst, std::abs(achieved - static_cast<double>(rate)) /
                                static_cast<double>(rate) * 100.0);
  }
  state.counters["rate_error_pct"] = worst;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  (void)fake().reset();
}
// Wall time is reported because a paced upload mostly waits, which CPU time would not show.
BENCHMARK(BM_IrmRateLimitOverTenSeconds)
    ->Arg(2'097'152) // the default irmUploadRateLimitBytes
    ->Arg(262'144)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

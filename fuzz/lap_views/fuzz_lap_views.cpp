// Fuzz target for the lap views over bytes from the interface: the file record and every chart
// of its first laps, also with ranges and tick rates the interface could send back altered.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "gridlune/core/ibt/charts.hpp"
#include "gridlune/core/ibt/file_info.hpp"
#include "gridlune/core/ibt/view_cache.hpp"

namespace ci = gridlune::core::ibt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ci::IbtViewCache cache;
  auto info = ci::analyze_ibt_bytes(cache, std::span<const std::uint8_t>(data, size), "fuzz");
  if (!info)
    return 0;
  if (info->tick_rate < 1)
    __builtin_trap();
  for (std::size_t k = 0; k < info->laps.size() && k < 3; ++k) {
    auto lap = info->laps[k];
    const auto n = lap.end_frame - lap.start_frame + 1;
    auto series = ci::build_channel_series(cache, *info, lap, "Speed", "km/h");
    if (!series || series->x.size() != n || series->y.size() != n || series->pct.size() != n) {
      __builtin_trap();
    }
    auto delta = ci::build_delta_series(cache, *info, lap, *info, info->laps[0]);
    if (!delta || delta->x.size() != delta->y.size())
      __builtin_trap();
    if (!ci::build_track_map(cache, *info, lap) || !ci::detect_track_sections(cache, *info, lap)) {
      __builtin_trap();
    }
    // What a tampering interface could send: huge ranges and a bogus tick rate.
    auto bogus = *info;
    bogus.tick_rate = static_cast<std::int32_t>(data[size / 2]) * 1000003;
    lap.end_frame = std::numeric_limits<std::uint64_t>::max();
    if (!ci::detect_track_sections(cache, bogus, lap) ||
        !ci::build_channel_series(cache, bogus, lap, "LapDistPct", "")) {
      __builtin_trap();
    }
  }
  return 0;
}

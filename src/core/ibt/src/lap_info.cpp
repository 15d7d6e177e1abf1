/*
 * Turns a frame range of a parsed file into a lap record, with speeds computed from the "Speed"
 * channel. One entry point takes a scanned part with its time and fuel, the other only frame
 * numbers and a tick rate. Both share the speed calculation and the label.
 */
#include "gridlune/core/ibt/lap_info.hpp"

#include <algorithm>
#include <cmath>

#include "format_ibt/values.hpp"
#include "gridlune/core/ibt/lap_label.hpp"
#include "gridlune/support/saturating.hpp"

namespace gridlune::core::ibt {

// Both bounds are inclusive. A missing channel or a start past the end returns the default stats.
SpeedStats speed_stats(const format_ibt::IbtFile& file, std::uint64_t first, std::uint64_t last) {
  SpeedStats stats;
  const auto speed = format_ibt::resolve_scalar(file, "Speed");
  if (!speed || first >= file.frame_count)
    return stats;
  // The check above guarantees at least one frame, so the subtraction cannot wrap.
  last = std::min(last, file.frame_count - 1);
  double sum = 0, max = 0;
  std::uint64_t n = 0;
  for (std::uint64_t f = first; f <= last; ++f) {
    const auto v = format_ibt::value_at(file, f, *speed);
    if (!v)
      continue;
    sum += *v;
    ++n;
    if (*v > max)
      max = *v;
  }
  // Converts metres per second to km/h: 50 becomes 180. Frames without a value count neither in
  // the sum nor in n, and n can be zero when none had one.
  stats.avg_kmh = n == 0 ? 0.0 : sum / static_cast<double>(n) * 3.6;
  stats.max_kmh = max * 3.6;
  return stats;
}

records::TelemetryLapInfo lap_info_from_part(const format_ibt::IbtFile& file,
                                             const records::LapPart& part) {
  records::TelemetryLapInfo lap;
  // Turns the exclusive frame_end into an inclusive one: 100 to 200 ends at 199. An empty part
  // ends at its own start, never before it.
  const std::uint64_t end =
      std::max(part.frame_start, part.frame_end == 0 ? 0 : part.frame_end - 1);
  const SpeedStats speed = speed_stats(file, part.frame_start, end);
  lap.lap_number = part.source_lap;
  lap.start_frame = part.frame_start;
  lap.end_frame = end;
  lap.duration_seconds = part.lap_time_secs;
  lap.max_speed = speed.max_kmh;
  lap.avg_speed = speed.avg_kmh;
  lap.fuel_start = part.fuel_start;
  lap.fuel_consumed = part.fuel_consumed;
  lap.has_fuel = part.has_fuel;
  lap.flags = part.flags;
  lap.is_best_lap = part.is_best_lap;
  lap.display_text = lap_label(part.source_lap, part.lap_time_secs);
  return lap;
}

records::TelemetryLapInfo lap_info_from_frames(const format_ibt::IbtFile& file, std::uint64_t first,
                                               std::uint64_t last, std::int32_t tick_rate,
                                               std::int32_t lap_value) {
  records::TelemetryLapInfo lap;
  if (last >= first) {
    const SpeedStats speed = speed_stats(file, first, last);
    lap.max_speed = speed.max_kmh;
    lap.avg_speed = speed.avg_kmh;
  }
  lap.lap_number = lap_value;
  lap.start_frame = first;
  lap.end_frame = last;
  // Each frame number is converted before subtracting, because the unsigned difference would wrap
  // if last were below first. Frames 0 to 3600 at rate 60 give 60 seconds.
  lap.duration_seconds =
      (static_cast<double>(last) - static_cast<double>(first)) / static_cast<double>(tick_rate);
  lap.fuel_start = 0;
  lap.fuel_consumed = 0;
  lap.has_fuel = false;
  lap.is_best_lap = 0;
  lap.display_text = lap_label(lap_value, lap.duration_seconds);
  return lap;
}

} // namespace gridlune::core::ibt

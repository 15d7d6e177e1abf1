#pragma once
// The lap fields of a TelemetryFileInfo: a lap's time, fuel and speed from the parsed file.

#include <cstdint>

#include "format_ibt/ibt_file.hpp"
#include "gridlune/records/lap_split.hpp"
#include "gridlune/records/telemetry.hpp"

namespace gridlune::core::ibt {

struct SpeedStats {
  double max_kmh = 0;
  double avg_kmh = 0;
};
// Speed over frames first..last inclusive (absent values skipped), in km/h: the mean (NaN when a
// value is NaN) and the largest of 0 and the values (NaN never taken).
SpeedStats speed_stats(const format_ibt::IbtFile& file, std::uint64_t first, std::uint64_t last);

records::TelemetryLapInfo lap_info_from_part(const format_ibt::IbtFile& file,
                                             const records::LapPart& part);
records::TelemetryLapInfo lap_info_from_frames(const format_ibt::IbtFile& file, std::uint64_t first,
                                               std::uint64_t last, std::int32_t tick_rate,
                                               std::int32_t lap);

} // namespace gridlune::core::ibt

#pragma once
// The lap charts: a channel against lap time, the time delta between two laps, the GPS trace and
// the turns and straights of a lap. Each finds its parsed file in the view cache by the record's
// filePath and reads frames startFrame..max(startFrame, endFrame), clipped to the file's frames
// (a range past the end reads as one absent frame, so a bogus endFrame costs nothing).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format_ibt/ibt_file.hpp"
#include "gridlune/core/ibt/view_cache.hpp"
#include "gridlune/records/chart.hpp"
#include "gridlune/records/telemetry.hpp"

namespace gridlune::core::ibt {

// The frames a chart reads for a lap: first = startFrame, last = max(startFrame, endFrame) clipped
// to the file's last frame (never below first).
struct LapRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t size() const noexcept { return last - first + 1; }
};
LapRange lap_range(const format_ibt::IbtFile& file, std::uint64_t start_frame,
                   std::uint64_t end_frame) noexcept;

// LapDistPct × 100 of every frame of the range (0 where absent).
std::vector<double> lap_pct_series(const format_ibt::IbtFile& file, std::uint64_t first,
                                   std::uint64_t last);

std::expected<records::ChartSeries, std::string>
build_channel_series(IbtViewCache& cache, const records::TelemetryFileInfo& file,
                     const records::TelemetryLapInfo& lap, std::string_view var_name,
                     std::string_view unit);

std::expected<records::ChartSeries, std::string>
build_delta_series(IbtViewCache& cache, const records::TelemetryFileInfo& file,
                   const records::TelemetryLapInfo& lap,
                   const records::TelemetryFileInfo& main_file,
                   const records::TelemetryLapInfo& main_lap);

std::expected<records::ChartSeries, std::string>
build_track_map(IbtViewCache& cache, const records::TelemetryFileInfo& file,
                const records::TelemetryLapInfo& lap);

std::expected<std::vector<records::TrackSection>, std::string>
detect_track_sections(IbtViewCache& cache, const records::TelemetryFileInfo& file,
                      const records::TelemetryLapInfo& lap);

// The pure computations behind the charts.

// Delta y for each main-lap sample: main_pct[k] located in the lap's pct (taken as ascending, by
// binary search, linear between neighbours), minus main k / main_rate. NaN outside the lap's
// first..last pct. All zeros when `same`.
std::vector<double> delta_values(std::span<const double> main_pct, double main_rate,
                                 std::span<const double> lap_pct, double lap_rate, bool same);

// Turns and straights from steering angles (radians) at `rate` frames per second: |steer| averaged
// over ±0.4 s, turn frames above max(0.15 × peak, 0.12), runs shorter than 0.8 s folded into the
// section before them.
std::vector<records::TrackSection> sections_from_steering(std::span<const float> steer,
                                                          std::int32_t rate);

} // namespace gridlune::core::ibt

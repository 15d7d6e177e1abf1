#pragma once
// The three producers of a TelemetryFileInfo (a file on disk, bytes from the interface, one lap of
// a local file) and the record's file fields.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "format_ibt/ibt_file.hpp"
#include "gridlune/core/ibt/view_cache.hpp"
#include "gridlune/records/telemetry.hpp"

namespace gridlune::core::ibt {

// A file on disk with its laps from the lap scan; the parse stays in the cache for the charts.
std::expected<records::TelemetryFileInfo, std::string> build_file_info(IbtViewCache& cache,
                                                                       std::string_view path);
// The same record, its parse released once the record is built (a folder scan needs only the
// summaries, and keeping every parse would hold the whole folder in memory).
std::expected<records::TelemetryFileInfo, std::string> build_file_summary(IbtViewCache& cache,
                                                                          std::string_view path);
// IBT bytes from the interface, stored under `key` (replacing an earlier entry); laps from the Lap
// channel segmented in memory.
std::expected<records::TelemetryFileInfo, std::string>
analyze_ibt_bytes(IbtViewCache& cache, std::span<const std::uint8_t> bytes, std::string_view key);
// One lap of a local file, cut as a one-lap part and analysed like bytes under the key
// "local-split:{path}:{lap}". "Lap {} not found in {}" when the scan lists no such lap.
std::expected<records::TelemetryFileInfo, std::string>
analyze_local_lap_part(IbtViewCache& cache, std::string_view path, std::int32_t lap_number);

// The file fields of a record (displayName and laps left empty). Tick rate 60 stands in for a
// header rate below 1.
records::TelemetryFileInfo file_info_base(const format_ibt::IbtFile& file, std::string_view path);
// The file name, the track name and the car, the blank ones left out, joined by " · ".
std::string file_display_name(const records::TelemetryFileInfo& info);

} // namespace gridlune::core::ibt

/*
 * Builds the record shown for a telemetry file: header fields from the session data plus one entry
 * per lap. Path-based calls obtain a parsed file through the cache and pair it with a lap scan of
 * the same path. The byte-based call parses a buffer, stores it in the cache under the caller's
 * key and derives the laps from the "Lap" channel. A single lap of a local file is scanned, cut
 * out as bytes and then analysed as such a buffer. Errors travel back as text.
 */
#include "gridlune/core/ibt/file_info.hpp"

#include "format_ibt/lap_scan.hpp"
#include "format_ibt/lap_segments.hpp"
#include "format_ibt/part_cutter.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/core/ibt/file_name.hpp"
#include "gridlune/core/ibt/lap_info.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/saturating.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::core::ibt {

// Fills only what needs no laps. Callers add the laps and then set display_name, which reads the
// path, track and car set here.
records::TelemetryFileInfo file_info_base(const format_ibt::IbtFile& ibt, std::string_view path) {
  records::TelemetryFileInfo info;
  info.file_path = std::string(path);
  info.track_name = ibt.session.TrackDisplayName;
  info.track_id = ibt.session.TrackID;
  info.car = "Unknown";
  // The first driver with a non-empty CarPath decides, and only the text after its last backslash
  // is kept: "cars\gt" gives "gt". The driver name below looks at the front entry alone.
  for (const auto& d : ibt.session.drivers) {
    if (d.CarPath.empty())
      continue;
    const auto cut = d.CarPath.rfind('\\');
    info.car = cut == std::string::npos ? d.CarPath : d.CarPath.substr(cut + 1);
    break;
  }
  info.driver = "Unknown";
  if (!ibt.session.drivers.empty() && !ibt.session.drivers.front().UserName.empty()) {
    info.driver = ibt.session.drivers.front().UserName;
  }
  info.tick_rate = format_ibt::effective_tick_rate(ibt.tickRate);
  info.track_sectors = ibt.session.sector_starts;
  return info;
}

// Blank parts are left out together with their separator, so an unnamed track gives just the file
// name and the car.
std::string file_display_name(const records::TelemetryFileInfo& info) {
  std::string out = file_name_string(info.file_path);
  for (const std::string* part : {&info.track_name, &info.car}) {
    if (support::is_blank(*part))
      continue;
    out += " \u00b7 ";
    out += *part;
  }
  return out;
}

namespace {

// Takes the parse result unopened so that both public builders share one error path. The scan
// supplies lap boundaries as frame numbers and the parsed file supplies the values at those
// frames, so both must come from the same path.
std::expected<records::TelemetryFileInfo, std::string>
file_info_of(const std::expected<IbtFilePtr, std::string>& file, std::string_view path) {
  if (!file)
    return std::unexpected(file.error());
  // The record shows each lap's values, never a digest: the scan skips hashing the file and its
  // parts.
  GL_TRY_RETURN(split, format_ibt::scan_laps(platform::path_from_text(path),
                                             format_ibt::ScanOptions{.digests = false}));
  records::TelemetryFileInfo info = file_info_base(**file, path);
  info.laps.reserve(split->parts.size());
  for (const auto& part : split->parts)
    info.laps.push_back(lap_info_from_part(**file, part));
  info.display_name = file_display_name(info);
  return info;
}

} // namespace

std::expected<records::TelemetryFileInfo, std::string> build_file_info(IbtViewCache& cache,
                                                                       std::string_view path) {
  return file_info_of(get_or_parse_ibt(cache, path), path);
}

// Same record as build_file_info; only the cache call that supplies the parsed file differs.
std::expected<records::TelemetryFileInfo, std::string> build_file_summary(IbtViewCache& cache,
                                                                          std::string_view path) {
  return file_info_of(find_or_parse_ibt(cache, path), path);
}

std::expected<records::TelemetryFileInfo, std::string>
analyze_ibt_bytes(IbtViewCache& cache, std::span<const std::uint8_t> bytes, std::string_view key) {
  GL_TRY_RETURN(parsed, format_ibt::parse_ibt_bytes(bytes));
  auto shared = std::make_shared<const format_ibt::IbtFile>(std::move(*parsed));
  // The cache and this function share ownership, so the reference below stays valid for the whole
  // call.
  cache.store_bytes(std::string(key), shared);
  const format_ibt::IbtFile& file = *shared;

  // The key doubles as the record's file_path, so the display name is derived from it too.
  records::TelemetryFileInfo info = file_info_base(file, key);
  const std::int32_t rate = info.tick_rate;

  std::vector<format_ibt::LapSegment> segments;
  if (const auto lap_ch = format_ibt::resolve_scalar(file, "Lap")) {
    for (std::uint64_t f = 0; f < file.frame_count; ++f) {
      const auto v = format_ibt::value_at(file, f, *lap_ch);
      if (!v)
        continue;
      format_ibt::push_lap_segment(segments, support::saturating_cast<std::int32_t>(*v), f);
    }
  }
  // With no usable lap value the whole recording counts as one segment of lap 0. The end is
  // exclusive. A file without frames gets no segment and so no laps.
  if (file.frame_count >= 1 && segments.empty())
    segments.push_back({0, file.frame_count, 0});
  const auto merged = format_ibt::merge_short_segments(segments, format_ibt::min_segment_len(rate));

  // Half a second of frames, but at least one: rate 60 gives 30, while rate 1 gives 0 and is
  // raised to 1. Only longer segments become laps.
  const std::uint64_t c = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate / 2));
  // A lap ends on the frame before the next segment starts, so starts 0, 3600 and 7200 give laps
  // 0-3599 and 3600-7199. The last segment has no successor and is not listed here.
  for (std::size_t i = 0; i + 1 < merged.size(); ++i) {
    const auto& s = merged[i];
    const auto& next = merged[i + 1];
    if (next.start - s.start > c) {
      info.laps.push_back(lap_info_from_frames(file, s.start, next.start - 1, rate, s.lap));
    }
  }
  // When the loop produced nothing, as with a single segment, the first segment is used up to its
  // own end.
  if (info.laps.empty() && !merged.empty()) {
    const auto& s = merged.front();
    if (s.end - s.start > c) {
      info.laps.push_back(lap_info_from_frames(file, s.start, s.end - 1, rate, s.lap));
    }
  }
  info.display_name = file_display_name(info);
  return info;
}

std::expected<records::TelemetryFileInfo, std::string>
analyze_local_lap_part(IbtViewCache& cache, std::string_view path, std::int32_t lap_number) {
  GL_TRY_RETURN(split, format_ibt::scan_laps(platform::path_from_text(path)));
  const auto it =
      std::find_if(split->parts.begin(), split->parts.end(),
                   [&](const records::LapPart& p) { return p.source_lap == lap_number; });
  if (it == split->parts.end()) {
    return std::unexpected("Lap " + std::to_string(lap_number) + " not found in " +
                           std::string(path));
  }
  GL_TRY_RETURN(bytes, format_ibt::extract_part(platform::path_from_text(path), *it));
  // The prefix and lap number keep this entry apart from the one for the whole file. For lap 3 of
  // "C:\a\run.ibt" the display name starts with "run.ibt:3".
  const std::string key = "local-split:" + std::string(path) + ":" + std::to_string(lap_number);
  return analyze_ibt_bytes(cache, *bytes, key);
}

} // namespace gridlune::core::ibt

#include "gridlune/core/ibt/view_cache.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "format_ibt/lap_scan.hpp"
#include "format_ibt/lap_segments.hpp"
#include "format_ibt/part_cutter.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/core/ibt/file_name.hpp"
#include "gridlune/core/ibt/lap_label.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/support/saturating.hpp"

namespace gridlune::core::ibt {

namespace {

constexpr std::size_t kDroppedKeysKept = 4096;

std::string dropped_text(std::string_view key) {
  return "解析缓存已释放此数据, 请重新分析: " + std::string(key);
}

} // namespace

namespace {

// The file's metadata now, or nothing when it cannot be read. A parse is current while the file
// keeps its size and modification time.
std::optional<platform::FileMetadata> file_version(std::string_view path) {
  auto metadata = platform::file_metadata(platform::path_from_text(path));
  if (!metadata)
    return std::nullopt;
  return *metadata;
}

bool same_version(const platform::FileMetadata& a, const platform::FileMetadata& b) {
  return a.size == b.size && a.modified_ns == b.modified_ns;
}

} // namespace

std::uint64_t parsed_file_cost(const format_ibt::IbtFile& file) {
  // Frame data dominates; the rest is a rough allowance for names, session info and maps.
  std::uint64_t cost = file.frame_data.size();
  cost += file.vars.size() * 256;
  cost += 64 * 1024;
  cost += (file.session.drivers.size() + file.session.setup_entries.size()) * 256;
  return cost;
}

IbtViewCache::IbtViewCache(std::uint64_t budget_bytes) : budget_(budget_bytes) {}

std::uint64_t IbtViewCache::used() const {
  std::lock_guard lock(mu_);
  return used_;
}

std::size_t IbtViewCache::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

IbtViewCache::Hit IbtViewCache::find(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = map_.find(std::string(key));
  if (it == map_.end()) {
    Hit miss;
    miss.dropped = dropped_.contains(std::string(key));
    return miss;
  }
  lru_.splice(lru_.begin(), lru_, it->second.lru);
  return Hit{it->second.file, it->second.from_path, it->second.version, false};
}

void IbtViewCache::insert_locked(const std::string& key, Entry entry) {
  auto it = map_.find(key);
  if (it != map_.end()) {
    used_ -= it->second.cost;
    lru_.erase(it->second.lru);
    map_.erase(it);
  }
  lru_.push_front(key);
  entry.lru = lru_.begin();
  used_ += entry.cost;
  map_.emplace(key, std::move(entry));
  evict_locked(key);
}

void IbtViewCache::evict_locked(const std::string& keep) {
  while (used_ > budget_ && map_.size() > 1) {
    auto victim = std::prev(lru_.end());
    if (*victim == keep)
      break; // cannot happen: `keep` is at the front and size > 1
    auto it = map_.find(*victim);
    used_ -= it->second.cost;
    if (!it->second.from_path) {
      dropped_.insert(*victim);
      dropped_order_.push_back(*victim);
      if (dropped_order_.size() > kDroppedKeysKept) {
        dropped_.erase(dropped_order_.front());
        dropped_order_.pop_front();
      }
    }
    map_.erase(it);
    lru_.erase(victim);
  }
}

void IbtViewCache::forget_dropped_locked(const std::string& key) {
  if (dropped_.erase(key) > 0) {
    dropped_order_.erase(std::find(dropped_order_.begin(), dropped_order_.end(), key));
  }
}

IbtFilePtr IbtViewCache::store_path(const std::string& key, IbtFilePtr file,
                                    std::optional<platform::FileMetadata> version,
                                    const IbtFilePtr& replacing) {
  std::lock_guard lock(mu_);
  auto it = map_.find(key);
  if (it != map_.end() && it->second.file != replacing) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second.file;
  }
  Entry entry;
  entry.file = file;
  entry.cost = parsed_file_cost(*file);
  entry.from_path = true;
  entry.version = version;
  insert_locked(key, std::move(entry));
  return file;
}

void IbtViewCache::store_bytes(const std::string& key, IbtFilePtr file) {
  std::lock_guard lock(mu_);
  forget_dropped_locked(key);
  Entry entry;
  entry.cost = parsed_file_cost(*file);
  entry.file = std::move(file);
  entry.from_path = false;
  insert_locked(key, std::move(entry));
}

std::expected<IbtFilePtr, std::string> find_or_parse_ibt(IbtViewCache& cache,
                                                         std::string_view path) {
  IbtViewCache::Hit hit = cache.find(path);
  if (hit.file) {
    const auto now = hit.from_path ? file_version(path) : std::nullopt;
    if (!hit.from_path || !now || (hit.version && same_version(*now, *hit.version)))
      return hit.file;
  }
  auto parsed = format_ibt::parse_ibt_file(platform::path_from_text(path));
  if (!parsed)
    return std::unexpected(parsed.error());
  return std::make_shared<const format_ibt::IbtFile>(std::move(*parsed));
}

std::expected<IbtFilePtr, std::string> get_or_parse_ibt(IbtViewCache& cache, std::string_view key) {
  IbtViewCache::Hit hit = cache.find(key);
  IbtFilePtr stale;
  if (hit.file) {
    if (!hit.from_path)
      return hit.file;
    // A file that can no longer be looked at keeps its parse; one that changed is read again.
    const auto now = file_version(key);
    if (!now || (hit.version && same_version(*now, *hit.version)))
      return hit.file;
    stale = hit.file;
  } else if (hit.dropped) {
    return std::unexpected(dropped_text(key));
  }
  // The version is taken before the read, so a change during the read shows up next time.
  const auto version = file_version(key);
  auto parsed = format_ibt::parse_ibt_file(platform::path_from_text(key));
  if (!parsed)
    return std::unexpected(parsed.error());
  auto file = std::make_shared<const format_ibt::IbtFile>(std::move(*parsed));
  return cache.store_path(std::string(key), std::move(file), version, stale);
}

records::TelemetryFileInfo file_info_base(const format_ibt::IbtFile& ibt, std::string_view path) {
  records::TelemetryFileInfo info;
  info.file_path = std::string(path);
  info.track_name = ibt.session.TrackDisplayName;
  info.track_id = ibt.session.TrackID;
  info.car = "Unknown";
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

namespace {

// True when the text is empty after removing white space at both ends (ASCII white space and the
// Unicode spaces the program's texts can hold).
bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      ++i;
      continue;
    }
    if (c == 0xc2 && i + 1 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) == 0x85 ||
         static_cast<unsigned char>(s[i + 1]) == 0xa0)) {
      i += 2;
      continue;
    }
    // U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
    if (i + 2 < s.size()) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      const auto c2 = static_cast<unsigned char>(s[i + 2]);
      const bool ws =
          (c == 0xe1 && c1 == 0x9a && c2 == 0x80) ||
          (c == 0xe2 && c1 == 0x80 && (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) ||
          (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) || (c == 0xe3 && c1 == 0x80 && c2 == 0x80);
      if (ws) {
        i += 3;
        continue;
      }
    }
    return false;
  }
  return true;
}

} // namespace

std::string file_display_name(const records::TelemetryFileInfo& info) {
  std::string out = file_name_string(info.file_path);
  for (const std::string* part : {&info.track_name, &info.car}) {
    if (is_blank(*part))
      continue;
    out += " \u00b7 ";
    out += *part;
  }
  return out;
}

SpeedStats speed_stats(const format_ibt::IbtFile& file, std::uint64_t first, std::uint64_t last) {
  SpeedStats stats;
  const auto speed = format_ibt::resolve_scalar(file, "Speed");
  if (!speed || first >= file.frame_count)
    return stats;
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
  stats.avg_kmh = n == 0 ? 0.0 : sum / static_cast<double>(n) * 3.6;
  stats.max_kmh = max * 3.6;
  return stats;
}

records::TelemetryLapInfo lap_info_from_part(const format_ibt::IbtFile& file,
                                             const records::LapPart& part) {
  records::TelemetryLapInfo lap;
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
  lap.duration_seconds =
      (static_cast<double>(last) - static_cast<double>(first)) / static_cast<double>(tick_rate);
  lap.fuel_start = 0;
  lap.fuel_consumed = 0;
  lap.has_fuel = false;
  lap.is_best_lap = 0;
  lap.display_text = lap_label(lap_value, lap.duration_seconds);
  return lap;
}

namespace {

std::expected<records::TelemetryFileInfo, std::string>
file_info_of(const std::expected<IbtFilePtr, std::string>& file, std::string_view path) {
  if (!file)
    return std::unexpected(file.error());
  auto split = format_ibt::scan_laps(platform::path_from_text(path));
  if (!split)
    return std::unexpected(split.error());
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

std::expected<records::TelemetryFileInfo, std::string> build_file_summary(IbtViewCache& cache,
                                                                          std::string_view path) {
  return file_info_of(find_or_parse_ibt(cache, path), path);
}

std::expected<records::TelemetryFileInfo, std::string>
analyze_ibt_bytes(IbtViewCache& cache, std::span<const std::uint8_t> bytes, std::string_view key) {
  auto parsed = format_ibt::parse_ibt_bytes(bytes);
  if (!parsed)
    return std::unexpected(parsed.error());
  auto shared = std::make_shared<const format_ibt::IbtFile>(std::move(*parsed));
  cache.store_bytes(std::string(key), shared);
  const format_ibt::IbtFile& file = *shared;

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
  if (file.frame_count >= 1 && segments.empty())
    segments.push_back({0, file.frame_count, 0});
  const auto merged = format_ibt::merge_short_segments(segments, format_ibt::min_segment_len(rate));

  const std::uint64_t c = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate / 2));
  for (std::size_t i = 0; i + 1 < merged.size(); ++i) {
    const auto& s = merged[i];
    const auto& next = merged[i + 1];
    if (next.start - s.start > c) {
      info.laps.push_back(lap_info_from_frames(file, s.start, next.start - 1, rate, s.lap));
    }
  }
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
  auto split = format_ibt::scan_laps(platform::path_from_text(path));
  if (!split)
    return std::unexpected(split.error());
  const auto it =
      std::find_if(split->parts.begin(), split->parts.end(),
                   [&](const records::LapPart& p) { return p.source_lap == lap_number; });
  if (it == split->parts.end()) {
    return std::unexpected("Lap " + std::to_string(lap_number) + " not found in " +
                           std::string(path));
  }
  auto bytes = format_ibt::extract_part(platform::path_from_text(path), *it);
  if (!bytes)
    return std::unexpected(bytes.error());
  const std::string key = "local-split:" + std::string(path) + ":" + std::to_string(lap_number);
  return analyze_ibt_bytes(cache, *bytes, key);
}

} // namespace gridlune::core::ibt

/*
 * Turns one lap's frames into chart data: a channel over time, the time gap to a main lap by track
 * position, the driven line, and the turns and straights found from steering. Each builder takes
 * the parsed file from the shared cache, clamps the lap's frames with lap_range, reads values
 * frame by frame and converts frame offsets to seconds with the record's tick rate. A failed parse
 * is returned to the caller, while a channel the file lacks still gives a successful result,
 * filled with zeros or empty.
 */
#include "gridlune/core/ibt/charts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "format_ibt/ibt_file.hpp"
#include "format_ibt/units.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/core/ibt/file_name.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/saturating.hpp"

namespace gridlune::core::ibt {

namespace {

// Work allowed for the exact (term by term) steering average before switching to running sums.
constexpr std::uint64_t kSmoothingBudget = std::uint64_t{1} << 27;

double chart_rate(std::int32_t tick_rate) {
  return format_ibt::effective_tick_rate(tick_rate);
}

// Leaves the data vectors empty, so a builder that returns early still hands the interface a
// titled series.
records::ChartSeries series_base(const records::TelemetryFileInfo& file,
                                 const records::TelemetryLapInfo& lap, std::string channel) {
  records::ChartSeries s;
  s.file_name = file_name_string(file.file_path);
  s.lap_text = lap.display_text;
  s.channel_name = std::move(channel);
  s.title = s.file_name + " \u00b7 " + s.lap_text;
  return s;
}

} // namespace

// Both ends are inclusive and the result holds at least one frame, even for a reversed lap or a
// file without frames. The start is never moved: with 80 frames, 100..200 becomes 100..100, so
// readers must still cope with an absent value there.
LapRange lap_range(const format_ibt::IbtFile& file, std::uint64_t start_frame,
                   std::uint64_t end_frame) noexcept {
  LapRange r{start_frame, std::max(start_frame, end_frame)};
  if (file.frame_count == 0) {
    r.last = r.first;
  } else {
    r.last = std::max(r.first, std::min(r.last, file.frame_count - 1));
  }
  return r;
}

// Position as a percentage, one value per frame of the clamped range. Frames without a value stay
// 0, so the length depends on the range alone and the result can be paired by index with other
// series of that range.
std::vector<double> lap_pct_series(const format_ibt::IbtFile& file, std::uint64_t first,
                                   std::uint64_t last) {
  const LapRange r = lap_range(file, first, last);
  std::vector<double> out(static_cast<std::size_t>(r.size()), 0.0);
  if (const auto pct = format_ibt::resolve_scalar(file, "LapDistPct")) {
    for (std::uint64_t j = 0; j < r.size(); ++j) {
      if (const auto v = format_ibt::value_at(file, r.first + j, *pct)) {
        out[static_cast<std::size_t>(j)] = *v * 100.0;
      }
    }
  }
  return out;
}

std::expected<records::ChartSeries, std::string>
build_channel_series(IbtViewCache& cache, const records::TelemetryFileInfo& file,
                     const records::TelemetryLapInfo& lap, std::string_view var_name,
                     std::string_view unit) {
  GL_TRY_RETURN(parsed, get_or_parse_ibt(cache, file.file_path));
  const format_ibt::IbtFile& f = **parsed;
  const double rate = chart_rate(file.tick_rate);
  const LapRange r = lap_range(f, lap.start_frame, lap.end_frame);
  const auto n = static_cast<std::size_t>(r.size());

  // Absent frames keep 0 and still go through the unit conversion below.
  std::vector<float> raw(n, 0.0f);
  if (const auto ch = format_ibt::resolve_scalar(f, var_name)) {
    for (std::size_t j = 0; j < n; ++j) {
      if (const auto v = format_ibt::value_at(f, r.first + j, *ch))
        raw[j] = support::nearest_float(*v);
    }
  }
  const std::vector<float> converted = format_ibt::convert_units(var_name, raw, unit);
  // Clamping an already clamped range changes nothing, so this has the same n entries as the other
  // vectors.
  const std::vector<double> pct = lap_pct_series(f, r.first, r.last);

  records::ChartSeries s = series_base(file, lap, "");
  s.x.resize(n);
  s.y.resize(n);
  s.time.resize(n);
  s.pct = pct;
  for (std::size_t j = 0; j < n; ++j) {
    s.x[j] = static_cast<double>(j) / rate;
    s.y[j] = static_cast<double>(converted[j]);
    s.time[j] = s.x[j];
  }
  return s;
}

// For each main-lap frame, the time at which the other lap reached the same position minus the
// main lap's time there, so positive means the other lap was later. The search relies on lap_pct
// not decreasing. With lap_pct {0, 10, 20}, both rates 10 and q = 15 at k = 1, t is 0.15 s,
// main_time 0.1 s and the result 0.05 s.
std::vector<double> delta_values(std::span<const double> main_pct, double main_rate,
                                 std::span<const double> lap_pct, double lap_rate, bool same) {
  std::vector<double> y(main_pct.size(), 0.0);
  if (same)
    return y;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (lap_pct.empty()) {
    std::fill(y.begin(), y.end(), nan);
    return y;
  }
  const std::size_t last = lap_pct.size() - 1;
  const auto lap_time = [&](std::size_t k) { return static_cast<double>(k) / lap_rate; };
  for (std::size_t k = 0; k < main_pct.size(); ++k) {
    const double q = main_pct[k];
    const double main_time = static_cast<double>(k) / main_rate;
    // Positions the other lap never covered become NaN rather than being extrapolated.
    if (q < lap_pct[0] || q > lap_pct[last]) {
      y[k] = nan;
      continue;
    }
    // Finds the last frame whose position is at or below q; for {0, 5, 5, 9} and q = 5 that is
    // index 2. The midpoint rounds up because lo = mid would otherwise loop forever once hi is lo
    // + 1.
    std::size_t lo = 0, hi = last;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo + 1) / 2;
      if (q >= lap_pct[mid]) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    const std::size_t j = lo;
    double t = lap_time(j);
    // NaN differs from every value, so `!=` is the right test here.
    if (j < last && lap_pct[j] != lap_pct[j + 1]) {
      t = lap_time(j) +
          (lap_time(j + 1) - lap_time(j)) * (q - lap_pct[j]) / (lap_pct[j + 1] - lap_pct[j]);
    }
    y[k] = t - main_time;
  }
  return y;
}

std::expected<records::ChartSeries, std::string>
build_delta_series(IbtViewCache& cache, const records::TelemetryFileInfo& file,
                   const records::TelemetryLapInfo& lap,
                   const records::TelemetryFileInfo& main_file,
                   const records::TelemetryLapInfo& main_lap) {
  // Holding this pointer keeps the main lap's parse alive even if storing the second file evicts
  // it from the cache.
  GL_TRY_RETURN(main_parsed, get_or_parse_ibt(cache, main_file.file_path));
  GL_TRY_RETURN(parsed, get_or_parse_ibt(cache, file.file_path));

  const double main_rate = chart_rate(main_file.tick_rate);
  const double rate = chart_rate(file.tick_rate);
  const std::vector<double> main_pct =
      lap_pct_series(**main_parsed, main_lap.start_frame, main_lap.end_frame);
  const std::vector<double> pct = lap_pct_series(**parsed, lap.start_frame, lap.end_frame);
  // A lap compared with itself must give exact zeros; the search would not, since on a repeated
  // position it picks the last of the equal frames.
  const bool same = file.file_path == main_file.file_path && lap.lap_number == main_lap.lap_number;

  records::ChartSeries s = series_base(file, lap, "TimeDelta");
  s.y = delta_values(main_pct, main_rate, pct, rate, same);
  s.time.resize(main_pct.size());
  for (std::size_t k = 0; k < main_pct.size(); ++k) {
    s.time[k] = static_cast<double>(k) / main_rate;
  }
  // The horizontal axis is the main lap's position in percent, not seconds; every vector has one
  // entry per main-lap frame.
  s.x = main_pct;
  s.pct = main_pct;
  return s;
}

// Longitude goes to x and latitude to y, starting at the first frame with a position fix. Time
// counts from that frame, not from the lap start: for frames 100..109 with the first fix at 103
// there are 7 points, the first at 0 s.
std::expected<records::ChartSeries, std::string>
build_track_map(IbtViewCache& cache, const records::TelemetryFileInfo& file,
                const records::TelemetryLapInfo& lap) {
  GL_TRY_RETURN(parsed, get_or_parse_ibt(cache, file.file_path));
  const format_ibt::IbtFile& f = **parsed;
  records::ChartSeries s = series_base(file, lap, "Track Map");
  if (!f.var_index.contains(std::string_view("Lat")) ||
      !f.var_index.contains(std::string_view("Lon"))) {
    return s;
  }
  const auto lat_ch = format_ibt::resolve_scalar(f, "Lat");
  const auto lon_ch = format_ibt::resolve_scalar(f, "Lon");
  if (!lat_ch || !lon_ch)
    return s; // neither can ever be present: no fix
  const double rate = chart_rate(file.tick_rate);
  const LapRange r = lap_range(f, lap.start_frame, lap.end_frame);
  // Coordinates this close to zero count as no fix.
  const auto usable = [](double v) { return std::fabs(v) >= 0.0001; };

  // One past the end means that no fix was found.
  std::uint64_t first_fix = r.last + 1;
  for (std::uint64_t m = r.first; m <= r.last; ++m) {
    const auto lat = format_ibt::value_at(f, m, *lat_ch);
    const auto lon = format_ibt::value_at(f, m, *lon_ch);
    if (lat && lon && usable(*lat) && usable(*lon)) {
      first_fix = m;
      break;
    }
  }
  if (first_fix > r.last)
    return s;

  const auto pct = lap_pct_series(f, first_fix, r.last);
  const auto n = static_cast<std::size_t>(r.last - first_fix + 1);
  s.x.reserve(n);
  s.y.reserve(n);
  s.time.reserve(n);
  double kept_lat = 0, kept_lon = 0;
  for (std::uint64_t m = first_fix; m <= r.last; ++m) {
    const double lat = format_ibt::value_at(f, m, *lat_ch).value_or(kept_lat);
    const double lon = format_ibt::value_at(f, m, *lon_ch).value_or(kept_lon);
    // The start needs both coordinates, but here one is enough, so a track crossing a zero
    // meridian or the equator keeps its points. When both are near zero the last kept position is
    // repeated, which avoids a jump to the origin.
    if (usable(lat) || usable(lon)) {
      kept_lat = lat;
      kept_lon = lon;
    }
    s.x.push_back(kept_lon);
    s.y.push_back(kept_lat);
    s.time.push_back(static_cast<double>(m - first_fix) / rate);
  }
  s.pct = pct;
  return s;
}

// Smooths the absolute steering, marks frames above a threshold as turning, and makes a section of
// each run of equal marks that lasts long enough.
std::vector<records::TrackSection> sections_from_steering(std::span<const float> steer,
                                                          std::int32_t tick_rate) {
  std::vector<records::TrackSection> out;
  const std::size_t n = steer.size();
  if (n <= 1)
    return out;
  const double rate = chart_rate(tick_rate);
  // The half-width of the window, about 0.4 s: at 60 ticks w is 24, so a full window has 49
  // frames. Near the lap's ends the window is cut and the mean divides by the frames actually in
  // it.
  const std::uint64_t w =
      std::max<std::uint64_t>(1, support::saturating_cast<std::uint64_t>(0.4 * rate));

  // Mean |steer| over [k − w, k + w] ∩ [0, n − 1], summed term by term in double. When every
  // window is the whole lap the sum is taken once; when the work would be excessive (only a bogus
  // tick rate gets there) running sums stand in, equal up to rounding.
  std::vector<float> e(n);
  if (w >= n - 1) {
    double sum = 0;
    for (float v : steer)
      sum += std::fabs(static_cast<double>(v));
    std::fill(e.begin(), e.end(), static_cast<float>(sum / static_cast<double>(n)));
  } else if (static_cast<std::uint64_t>(n) * (2 * w + 1) <= kSmoothingBudget) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t lo = k >= w ? k - static_cast<std::size_t>(w) : 0;
      const std::size_t hi = std::min<std::size_t>(k + static_cast<std::size_t>(w), n - 1);
      double sum = 0;
      for (std::size_t j = lo; j <= hi; ++j)
        sum += std::fabs(static_cast<double>(steer[j]));
      e[k] = static_cast<float>(sum / static_cast<double>(hi - lo + 1));
    }
  } else {
    // prefix[i] is the sum of the first i values, so the window lo..hi is prefix[hi + 1] -
    // prefix[lo].
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t j = 0; j < n; ++j)
      prefix[j + 1] = prefix[j] + std::fabs(static_cast<double>(steer[j]));
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t lo = k >= w ? k - static_cast<std::size_t>(w) : 0;
      const std::size_t hi = std::min<std::size_t>(k + static_cast<std::size_t>(w), n - 1);
      e[k] = static_cast<float>((prefix[hi + 1] - prefix[lo]) / static_cast<double>(hi - lo + 1));
    }
  }

  double peak = 0;
  for (float v : e) {
    if (static_cast<double>(v) > peak)
      peak = v;
  }
  // Relative to the peak, with a floor so that small corrections on a nearly straight lap are not
  // turns: a peak of 2 gives 0.3, a peak of 0.5 gives 0.12.
  const double threshold = std::max(0.15 * peak, 0.12);

  std::uint64_t turns = 0, straights = 0;
  std::size_t a = 0;
  while (a < n) {
    const bool turn = static_cast<double>(e[a]) > threshold;
    std::size_t b = a;
    while (b + 1 < n && (static_cast<double>(e[b + 1]) > threshold) == turn)
      ++b;
    const double start = static_cast<double>(a) / rate;
    const double end = static_cast<double>(b) / rate;
    // A run under 0.8 s only extends the section before it, or is dropped when there is none, so
    // the first section can start after 0. At 60 ticks 49 frames are kept and 48 are not. The next
    // long run opens a new section even if it is of the same kind as the extended one.
    if (static_cast<double>(b - a) / rate < 0.8) {
      if (!out.empty())
        out.back().end_time = end;
    } else if (turn) {
      ++turns;
      out.push_back({start, end, true, "Turn" + std::to_string(turns)});
    } else {
      // Straights are numbered by their own count, not by the turns around them: Str0-1, then
      // Str1-2.
      out.push_back({start, end, false,
                     "Str" + std::to_string(straights) + "-" + std::to_string(straights + 1)});
      ++straights;
    }
    a = b + 1;
  }
  return out;
}

std::expected<std::vector<records::TrackSection>, std::string>
detect_track_sections(IbtViewCache& cache, const records::TelemetryFileInfo& file,
                      const records::TelemetryLapInfo& lap) {
  GL_TRY_RETURN(parsed, get_or_parse_ibt(cache, file.file_path));
  const format_ibt::IbtFile& f = **parsed;
  const LapRange r = lap_range(f, lap.start_frame, lap.end_frame);
  // Without steering values the lap reads as zeros, which gives a single straight if it lasts at
  // least 0.8 s.
  std::vector<float> steer(static_cast<std::size_t>(r.size()), 0.0f);
  if (const auto ch = format_ibt::resolve_scalar(f, "SteeringWheelAngle")) {
    for (std::size_t j = 0; j < steer.size(); ++j) {
      if (const auto v = format_ibt::value_at(f, r.first + j, *ch))
        steer[j] = support::nearest_float(*v);
    }
  }
  return sections_from_steering(steer, file.tick_rate);
}

} // namespace gridlune::core::ibt

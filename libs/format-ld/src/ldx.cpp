/*
 * Builds the XML sidecar that accompanies an .ld log: session details, setup values and a lap
 * summary. Lap counters and a tick rate go through ldx_laps to give the lap figures, which
 * ldx_document merges with the details into one string. write_ldx takes lap figures already worked
 * out, renders the whole text in memory and only then hands it to the file-replacing helper. Text
 * is escaped before it reaches the entry helpers, which copy it as given.
 */
#include "format_ld/ldx.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "format_ibt/ibt_file.hpp"
#include "format_ld/lap_markers.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/support/saturating.hpp"

namespace gridlune::format_ld {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Formats without regard to locale, so the decimal separator is a point. The largest double has
// 309 integer digits, so the buffer also holds the sign, the point and the 3 or 6 decimals
// requested below.
std::string fixed(double value, int decimals) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// Lowercases only the first argument, so the second must already be lowercase.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i])
      return false;
  }
  return true;
}

// Copies the value verbatim; a caller passing free text must run it through xml_escape first or a
// quote would end the attribute early.
void attribute(std::string& out, std::string_view key, std::string_view value) {
  out += ' ';
  out += key;
  out += "=\"";
  out += value;
  out += '"';
}

// A nullopt omits the attribute, whereas an empty string still writes it, as in Unit="".
void entry(std::string& out, std::string_view element, std::string_view id,
           const std::optional<std::string>& value = std::nullopt,
           const std::optional<std::string>& unit = std::nullopt) {
  out += "      <";
  out += element;
  attribute(out, "Id", id);
  if (value)
    attribute(out, "Value", *value);
  if (unit)
    attribute(out, "Unit", *unit);
  out += "/>\n";
}

} // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string ldx_sidecar_path(std::string_view ld_path) {
  const std::size_t slash = ld_path.find_last_of("/\\");
  // A dot before this position belongs to a directory: "runs.v2/lap" becomes "runs.v2/lap.ldx",
  // while "runs/lap.ld" becomes "runs/lap.ldx".
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = ld_path.rfind('.');
  std::string out(ld_path);
  if (dot != std::string_view::npos && dot >= name_start)
    out.resize(dot);
  out += ".ldx";
  return out;
}

// Finds the first number anywhere in the text, so "approx -12.5 kPa" gives -12.5. Text without
// digits gives 0.
double leading_number(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t j = i;
    if (text[j] == '-')
      ++j;
    if (j >= text.size() || !is_digit(text[j]))
      continue;
    while (j < text.size() && is_digit(text[j]))
      ++j;
    // The point counts only when a digit follows, so "12." is read as 12.
    if (j + 1 < text.size() && text[j] == '.' && is_digit(text[j + 1])) {
      j += 2;
      while (j < text.size() && is_digit(text[j]))
        ++j;
    }
    double value = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + j, value);
    // The span is already well formed, so failure here means the number is out of range for a
    // double.
    if (r.ec != std::errc{})
      return 0;
    return value;
  }
  return 0;
}

// The whole text must be a number: "5.", ".5" and "-1e3" pass, while ".", "1e" and "12 kPa" do
// not.
bool reads_as_float(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-'))
    text.remove_prefix(1);
  if (iequals(text, "inf") || iequals(text, "infinity") || iequals(text, "nan"))
    return true;
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_digit(text[i]))
    ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i]))
      ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0)
    return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i]))
      ++i, ++exp_digits;
    if (exp_digits == 0)
      return false;
  }
  return i == text.size();
}

LdxLaps ldx_laps(std::span<const std::int32_t> lap_values, std::int32_t tick_rate) {
  LdxLaps laps;
  const auto rate = static_cast<double>(format_ibt::effective_tick_rate(tick_rate));
  std::vector<std::int64_t> retained;
  for (const std::uint64_t i : lap_markers(lap_values)) {
    // Sample index to whole milliseconds: at a rate of 60, index 5400 becomes 90000.
    const auto t =
        support::saturating_cast<std::int64_t>(std::trunc(static_cast<double>(i) / rate * 1000.0));
    // Compares with the last marker kept, not the last one seen, so a burst of markers within 500
    // ms collapses to its first.
    if (retained.empty() || std::llabs(t - retained.back()) > 500)
      retained.push_back(t);
  }
  std::optional<std::int64_t> best;
  for (std::size_t k = 1; k < retained.size(); ++k) {
    const std::int64_t d = retained[k] - retained[k - 1];
    // Intervals under ten seconds don't count as laps. The strict comparison keeps the earlier lap
    // on a tie, and k numbers the interval ending at marker k, so the first is 1.
    if (d >= 10'000 && (!best || d < *best)) {
      best = d;
      laps.fastest_lap = static_cast<std::int32_t>(std::min<std::size_t>(k, INT32_MAX));
    }
  }
  if (best) {
    char buf[64];
    // Minutes are unpadded: 83456 ms prints as 1:23.456.
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", static_cast<long long>(*best / 60'000),
                  static_cast<long long>((*best / 1'000) % 60),
                  static_cast<long long>(*best % 1'000));
    laps.fastest_time = buf;
  }
  if (lap_values.empty()) {
    laps.total_laps = 1;
  } else {
    // Widened to 64 bits so that adding one to the largest 32-bit counter cannot overflow before
    // the clamp. A highest counter of 4 gives 5 laps, and all-negative counters give 0.
    const std::int64_t top = *std::max_element(lap_values.begin(), lap_values.end());
    laps.total_laps = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(top + 1, 0, std::numeric_limits<std::int32_t>::max()));
  }
  return laps;
}

std::string ldx_document(const LdxDetails& d, const LdxLaps& laps) {
  std::string out;
  out.reserve(4096 + d.setup.size() * 96);
  out += "<?xml version=\"1.0\"?>\n"
         "<LDXFile Version=\"1.6\" Locale=\"English\">\n"
         "  <Maths Id=\"Maths\" Flags=\"184\" Locale=\"English\">\n"
         "    <MathConstants>\n"
         "    </MathConstants>\n"
         "  </Maths>\n"
         "  <Layers>\n"
         "    <Details>\n";
  entry(out, "String", "Event", xml_escape(d.event.empty() ? "Race" : d.event));
  entry(out, "String", "Session", xml_escape(d.session.empty() ? "Practice" : d.session));
  entry(out, "String", "Venue", xml_escape(d.venue.empty() ? "Unknown Track" : d.venue));
  if (d.venue_length > 0)
    entry(out, "Numeric", "Venue Length", fixed(d.venue_length, 6), "km");
  // These ids are written with no Value attribute at all.
  for (const char* id : {"Engine Id", "Start Lap", "Short Comment", "Long Comment", "Sky"}) {
    entry(out, "String", id);
  }
  const struct {
    const char* id;
    double value;
    const char* unit;
  } weather[] = {{"Track Temp", d.track_temp, "C"},
                 {"Air Temp", d.air_temp, "C"},
                 {"Rel Humidity", d.relative_humidity, "%"},
                 {"Baro Pressure", d.baro_pressure, "mmHg"},
                 {"Wind Speed", d.wind_speed, "km/h"}};
  for (const auto& w : weather) {
    // Zero counts as no reading and leaves the entry out; negative temperatures are still written.
    if (w.value != 0)
      entry(out, "Numeric", w.id, fixed(w.value, 3), std::string(w.unit));
  }
  if (!d.wind_direction.empty()) {
    entry(out, "String", "Wind Direction", xml_escape(d.wind_direction));
  }
  entry(out, "String", "Weather Comment");
  if (!d.vehicle_type.empty())
    entry(out, "String", "Vehicle Type", xml_escape(d.vehicle_type));
  entry(out, "String", "Vehicle Drive Type");
  for (const auto& s : d.setup) {
    if (s.value.empty())
      continue;
    // The type is decided on the raw value, before escaping. Unit is passed even when empty, so
    // the attribute is present on each setup entry.
    entry(out, reads_as_float(s.value) ? "Numeric" : "String", xml_escape(s.name),
          xml_escape(s.value), xml_escape(s.unit));
  }
  entry(out, "String", "Vehicle Comment");
  entry(out, "String", "Total Laps", std::to_string(laps.total_laps));
  if (!laps.fastest_time.empty()) {
    entry(out, "String", "Fastest Time", xml_escape(laps.fastest_time));
  }
  // A negative lap number means there is no fastest lap to report.
  if (laps.fastest_lap >= 0)
    entry(out, "String", "Fastest Lap", std::to_string(laps.fastest_lap));
  out += "    </Details>\n"
         "  </Layers>\n"
         "</LDXFile>\n";
  return out;
}

std::expected<void, std::string> write_ldx(std::string_view path, const LdxDetails& details,
                                           std::int32_t total_laps, std::string_view fastest_time,
                                           std::int32_t fastest_lap) {
  const std::string doc =
      ldx_document(details, LdxLaps{total_laps, std::string(fastest_time), fastest_lap});
  return platform::write_file_replacing(platform::path_from_text(path), doc);
}

} // namespace gridlune::format_ld

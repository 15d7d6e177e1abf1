#pragma once
// The LDX sidecar: a small XML document beside each LD file with the session details the
// analysis software shows next to the data.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gridlune::format_ld {

struct LdSetupEntry {
  std::string name;
  std::string value;
  std::string unit; // may be empty
};

struct LdxDetails {
  std::string venue;
  std::string event;
  std::string session;
  double venue_length = 0; // km
  double track_temp = 0;
  double air_temp = 0;
  double relative_humidity = 0;
  double baro_pressure = 0;
  double wind_speed = 0;
  std::string wind_direction;
  std::string vehicle_type = "Car";
  std::vector<LdSetupEntry> setup;
};

// Laps of a recording as the sidecar reports them.
struct LdxLaps {
  std::int32_t total_laps = 1;
  std::string fastest_time;      // "m:ss.mmm", empty when no lap qualifies
  std::int32_t fastest_lap = -1; // 1 for the first timed lap, -1 for none
};

// From the per-frame "Lap" values: lap boundaries closer than 500 ms to the last kept one are
// dropped; laps shorter than 10 s never count as fastest. A tick rate of 0 or less means 60.
LdxLaps ldx_laps(std::span<const std::int32_t> lap_values, std::int32_t tick_rate);

// "&", "<", ">" and the double quote become entities; everything else stays.
std::string xml_escape(std::string_view text);

// The LD path cut before the last "." of its file name, plus ".ldx" (appended when the file
// name has no dot). Both "/" and "\\" end a folder name.
std::string ldx_sidecar_path(std::string_view ld_path);

// The first "-?\d+(\.\d+)?" of the text as a number; 0 when there is none.
double leading_number(std::string_view text);

// True when the whole text is a floating-point literal: sign, digits, point and exponent, or
// the words inf, infinity and nan in any letter case.
bool reads_as_float(std::string_view text);

std::string ldx_document(const LdxDetails& details, const LdxLaps& laps);

// Writes the document to `path` (a temporary file renamed over it).
std::expected<void, std::string> write_ldx(std::string_view path, const LdxDetails& details,
                                           std::int32_t total_laps, std::string_view fastest_time,
                                           std::int32_t fastest_lap);

} // namespace gridlune::format_ld

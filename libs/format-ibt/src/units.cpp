/*
 * Converts channel values to display units. unit_conversion picks one rule from the channel's name
 * and unit text, and convert_units applies it to a whole series. The order of the tests is part of
 * the result: Fahrenheit temperatures come first, then the lists of known names, and the unit text
 * alone decides just for names on no list.
 */
#include "format_ibt/units.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace gridlune::format_ibt {

namespace {

constexpr float kRadToDeg = 57.29578f;
// The inverse of standard gravity, 1 / 9.80665, so 19.6133 m/s² becomes 2 g.
constexpr float kMs2ToG = 0.10197162f;
constexpr float kMsToKmh = 3.6f;
constexpr float kPsiToKpa = 6.8947568f;

// A case-sensitive search anywhere in the text, so "m/s" is also found in "m/s^2" and "Pa" in
// "kPa". Callers have to order their tests accordingly.
bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A corner prefix (LF, RF, LR, RR) followed by a tyre-temperature suffix, e.g. "LFtempCL".
bool is_tyre_temp(std::string_view name) {
  if (name.size() < 2)
    return false;
  const std::string_view corner = name.substr(0, 2);
  if (corner != "LF" && corner != "RF" && corner != "LR" && corner != "RR")
    return false;
  static constexpr std::array<std::string_view, 6> kParts = {"tempL",  "tempM",  "tempR",
                                                             "tempCL", "tempCM", "tempCR"};
  return one_of(name.substr(2), kParts);
}

bool is_temperature(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "OilTemp", "AirTemp", "WaterTemp", "BrakeTemp", "TrackTemp", "TrackTempCrew"};
  return one_of(name, kNames) || is_tyre_temp(name);
}

// Takes off one wheel suffix, so that "BrakeTemp_LF" is recognised through "BrakeTemp"; other
// names come back whole.
std::string_view without_wheel_suffix(std::string_view name) {
  for (std::string_view s : {"_LF", "_RF", "_LR", "_RR"}) {
    if (name.ends_with(s))
      return name.substr(0, name.size() - s.size());
  }
  return name;
}

using Kind = UnitConversion::Kind;

constexpr UnitConversion kSame{};

constexpr UnitConversion scaled(float factor) {
  return {Kind::Scale, factor};
}

} // namespace

std::vector<float> convert_units(std::string_view name, std::span<const float> values,
                                 std::string_view unit) {
  // The rule depends on name and unit alone, so it is chosen once for the series. An empty series
  // gives an empty result.
  const UnitConversion rule = unit_conversion(name, unit);
  std::vector<float> out(values.size());
  std::transform(values.begin(), values.end(), out.begin(),
                 [&rule](float v) { return rule.apply(v); });
  return out;
}

UnitConversion unit_conversion(std::string_view name, std::string_view unit) {
  // Has to precede kUnchanged, which lists the same temperatures and would return them
  // unconverted. "OilTemp" in "F" is converted here; in "C" it falls through and stays as it is.
  if (contains(unit, "F") && is_temperature(without_wheel_suffix(name)))
    return {Kind::FahrenheitToCelsius, 1.0f};

  // A name listed here overrides the unit rules further down: "YawRate" in "rad/s" stays in
  // radians, although an unlisted channel with that unit is turned into degrees.
  static constexpr std::array<std::string_view, 35> kUnchanged = {
      "Yaw",           "Pitch",        "Roll",          "YawRate",      "PitchRate",
      "RollRate",      "YawNorth",     "SolarAltitude", "SolarAzimuth", "SteeringWheelAngle",
      "OilTemp",       "AirTemp",      "WaterTemp",     "BrakeTemp",    "TrackTemp",
      "TrackTempCrew", "BrakeTemp_LF", "BrakeTemp_RF",  "BrakeTemp_LR", "BrakeTemp_RR",
      "LFshockVel",    "RFshockVel",   "LRshockVel",    "RRshockVel",   "HFshockVel",
      "LFshockDefl",   "RFshockDefl",  "LRshockDefl",   "RRshockDefl",  "HFshockDefl",
      "LFrideHeight",  "RFrideHeight", "LRrideHeight",  "RRrideHeight", "CFSRrideHeight"};
  static constexpr std::array<std::string_view, 13> kPercent = {
      "Throttle",           "ThrottleRaw",  "Brake",
      "BrakeRaw",           "Clutch",       "ClutchRaw",
      "HandbrakeRaw",       "FuelLevelPct", "LapDistPct",
      "RelativeHumidity",   "FogLevel",     "Skies",
      "EnergyERSBatteryPct"};
  static constexpr std::array<std::string_view, 3> kAccel = {"LatAccel", "LongAccel", "VertAccel"};
  static constexpr std::array<std::string_view, 5> kSpeed = {"Speed", "LFspeed", "RFspeed",
                                                             "LRspeed", "RRspeed"};
  static constexpr std::array<std::string_view, 8> kTyrePressure = {
      "LFpressure",     "RFpressure",     "LRpressure",     "RRpressure",
      "LFcoldPressure", "RFcoldPressure", "LRcoldPressure", "RRcoldPressure"};

  // The 24 tyre temperatures are unchanged as well.
  if (one_of(name, kUnchanged) || is_tyre_temp(name))
    return kSame;
  // Fractions become percentages, for example 0.25 becomes 25.
  if (one_of(name, kPercent))
    return scaled(100.0f);
  if (one_of(name, kAccel))
    return scaled(kMs2ToG);
  // 101325 becomes 1013.25, which is Pa to hPa. The pressure test at the end would leave this name
  // unchanged, so it needs its own rule before that.
  if (name == "AirPressure")
    return scaled(0.01f);
  if (one_of(name, kSpeed)) {
    return contains(unit, "m/s") ? kSame : scaled(kMsToKmh);
  }
  // 30 psi becomes about 206.8 kPa; a unit without "psi" leaves the value alone.
  if (one_of(name, kTyrePressure)) {
    return contains(unit, "psi") ? scaled(kPsiToKpa) : kSame;
  }

  // From here on the name is on no list and the unit decides. Angles and angular rates share the
  // factor: 3.14159 rad is about 180 degrees.
  if (contains(unit, "rad/s") || contains(unit, "rad"))
    return scaled(kRadToDeg);
  // Must stay before the "m/s" test, which matches this unit too and would scale an acceleration
  // by 3.6 as if it were a speed.
  if (contains(unit, "m/s^2"))
    return scaled(kMs2ToG);
  if (contains(unit, "m/s"))
    return scaled(kMsToKmh);
  if (contains(unit, "Pa")) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    // Pressures keep their unit. "Press" has to match in this case, while "pressure" matches in
    // any case because it is searched in the lowered copy; "OilPress" is caught by the first test.
    if (contains(name, "Press") || contains(lower, "pressure"))
      return kSame;
    return scaled(0.01f);
  }
  return kSame;
}

} // namespace gridlune::format_ibt

#pragma once
// Conversion of raw channel values into the units the program displays and exports.

#include <span>
#include <string_view>
#include <vector>

namespace gridlune::format_ibt {

// Returns a new list of the same length, each value converted in 32-bit float by the first rule
// that applies: Fahrenheit temperature channels (unit holds 'F') to Celsius; fixed rules by exact
// channel name (ratios × 100, accelerations to g, speeds to km/h unless the unit holds "m/s",
// tyre pressures psi to kPa, ...); then by unit text ("rad/s", "rad" to degrees, "m/s^2" to g,
// "m/s" to km/h, "Pa" to hPa except for pressure channels); otherwise unchanged.
std::vector<float> convert_units(std::string_view name, std::span<const float> values,
                                 std::string_view unit);

// The rule convert_units applies to every value of a channel, for callers that convert values
// one at a time: apply(v) is exactly what convert_units gives for v.
struct UnitConversion {
  enum class Kind { Same, Scale, FahrenheitToCelsius };
  Kind kind = Kind::Same;
  float factor = 1.0f; // Scale only

  float apply(float v) const noexcept {
    switch (kind) {
    case Kind::Scale:
      return v * factor;
    case Kind::FahrenheitToCelsius:
      return (v + -32.0f) * 5.0f / 9.0f;
    default:
      return v;
    }
  }
};
UnitConversion unit_conversion(std::string_view name, std::string_view unit);

} // namespace gridlune::format_ibt

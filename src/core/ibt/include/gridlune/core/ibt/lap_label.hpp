#pragma once
// The label of a lap in the interface: "Lap {n} · {m}:{ss}.{mmm}".

#include <cstdint>
#include <string>

namespace gridlune::core::ibt {

// "Lap {} · {}:{:02}.{:03}" of lap value `lap` (shown as lap + 1) and `seconds`: minutes
// floor(d / 60), seconds floor(d) mod 60 (sign of floor(d)), milliseconds of the fraction
// rounded half away from zero, with 1000 ms carried into the seconds and 60 s into the minutes.
// Conversions to integers saturate; NaN counts as 0.
std::string lap_label(std::int32_t lap, double seconds);

} // namespace gridlune::core::ibt

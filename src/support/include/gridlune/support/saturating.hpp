#pragma once
// Float-to-integer conversion that never invokes undefined behaviour.
//
// Contract: NaN becomes 0; values beyond the target's range clamp to its minimum or maximum;
// everything else truncates toward zero. This is the one way our code turns a float into an
// integer (sample scaling, frame indices derived from times, and so on).

#include <cmath>
#include <concepts>
#include <limits>

namespace gridlune::support {

template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From value) noexcept {
  if (std::isnan(value)) return 0;
  // The bounds are compared in long double so that e.g. 2^63 is exact and not rounded into range.
  const long double v = static_cast<long double>(value);
  constexpr long double lo = static_cast<long double>(std::numeric_limits<To>::min());
  constexpr long double hi = static_cast<long double>(std::numeric_limits<To>::max());
  if (v <= lo) return std::numeric_limits<To>::min();
  if (v >= hi) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

}  // namespace gridlune::support

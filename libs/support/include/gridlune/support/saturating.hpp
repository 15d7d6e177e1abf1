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
  if (std::isnan(value))
    return 0;
  // The bounds are compared in long double so that e.g. 2^63 is exact and not rounded into range.
  const long double v = static_cast<long double>(value);
  constexpr long double lo = static_cast<long double>(std::numeric_limits<To>::min());
  constexpr long double hi = static_cast<long double>(std::numeric_limits<To>::max());
  if (v <= lo)
    return std::numeric_limits<To>::min();
  if (v >= hi)
    return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

// std::round, computed here: rounds to the nearest integer, halves away from zero, keeps the
// sign of zero, passes infinities and NaN through. The C library's round is not used because
// MinGW-w64's rounds values just below one half (0.49999999999999994) up, which would make the
// Windows build's results differ from the Linux build's.
template <std::floating_point F> constexpr F round_half_away(F x) noexcept {
  // From 1/epsilon (2^52 for double) on every value is an integer already.
  constexpr F kIntegral = F(1) / std::numeric_limits<F>::epsilon();
  if (!(x < kIntegral && x > -kIntegral))
    return x;
  const F t = static_cast<F>(static_cast<long long>(x)); // exact truncation
  const F rest = x - t;                                  // exact
  if (rest >= F(0.5))
    return t + F(1);
  if (rest <= F(-0.5))
    return t - F(1);
  return (t == F(0) && x < F(0)) ? -F(0) : t;
}

// Rounds to the nearest integer, halves away from zero, then saturates like saturating_cast
// (NaN gives 0). Hot loops use it for scaled samples: for targets of up to 32 bits it needs no
// library call.
template <std::integral To, std::floating_point From>
constexpr To saturating_round(From value) noexcept {
  if constexpr (sizeof(To) <= 4 && sizeof(From) <= 8) {
    const double v = static_cast<double>(value);
    constexpr double lo = static_cast<double>(std::numeric_limits<To>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<To>::max());
    if (v != v)
      return 0;
    if (v >= hi)
      return std::numeric_limits<To>::max();
    if (v <= lo)
      return std::numeric_limits<To>::min();
    // |v| < 2^32 here: the truncation is exact in 64 bits and so is v − t.
    auto t = static_cast<long long>(v);
    const double rest = v - static_cast<double>(t);
    if (rest >= 0.5)
      ++t;
    if (rest <= -0.5)
      --t;
    return static_cast<To>(t);
  } else {
    return saturating_cast<To>(round_half_away(value));
  }
}

// The float nearest to a double, with values beyond the float range going to +-infinity as IEEE
// round-to-nearest gives (the largest float up to halfway to the next power of two), instead of
// an undefined conversion. NaN stays NaN.
constexpr float nearest_float(double value) noexcept {
  constexpr double kMax = std::numeric_limits<float>::max();
  // From halfway between the largest float and 2^128 up, rounding gives infinity (a tie goes to
  // the even neighbour, which is infinity).
  constexpr double kOverflow = kMax + 0x1p103;
  if (value >= kOverflow)
    return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow)
    return -std::numeric_limits<float>::infinity();
  if (value > kMax)
    return std::numeric_limits<float>::max();
  if (value < -kMax)
    return -std::numeric_limits<float>::max();
  return static_cast<float>(value);
}

} // namespace gridlune::support

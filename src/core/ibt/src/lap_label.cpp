/*
 * Formats a lap's one-based number and its time as minutes, seconds and milliseconds, carrying
 * rounded milliseconds upwards.
 */
#include "gridlune/core/ibt/lap_label.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "gridlune/support/checked.hpp"
#include "gridlune/support/saturating.hpp"

namespace gridlune::core::ibt {

namespace {

// Stays at the maximum instead of overflowing.
std::int64_t plus_one(std::int64_t v) {
  return support::checked_add<std::int64_t>(v, 1).value_or(
      std::numeric_limits<std::int64_t>::max());
}

} // namespace

std::string lap_label(std::int32_t lap, double seconds) {
  using support::saturating_cast;
  // Widened before adding, so the largest 32-bit lap number cannot overflow.
  const std::int64_t n = static_cast<std::int64_t>(lap) + 1;
  std::int64_t m = saturating_cast<std::int64_t>(std::floor(seconds / 60.0));
  const std::int64_t f = saturating_cast<std::int64_t>(std::floor(seconds));
  std::int64_t s = f % 60;
  std::int64_t ms =
      support::saturating_round<std::int64_t>((seconds - std::floor(seconds)) * 1000.0);
  // Rounding can reach a full second: 59.9996 gives 59 s and 1000 ms, which carries through to
  // 1:00.000.
  if (ms == 1000) {
    ms = 0;
    s = plus_one(s);
    if (s == 60) {
      s = 0;
      m = plus_one(m);
    }
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "Lap %" PRId64 " \u00b7 %" PRId64 ":%02" PRId64 ".%03" PRId64, n,
                m, s, ms);
  return buf;
}

} // namespace gridlune::core::ibt

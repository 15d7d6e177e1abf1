/*
 * Turns a system_clock time into an RFC 3339 timestamp. The offset is added to the UTC seconds,
 * the date and time are computed by integer arithmetic, and the same offset is then printed as the
 * suffix. The local variant only looks up the offset for that instant and delegates.
 */
#include "format_ibt/rfc3339.hpp"

#include <cstdio>

#include "gridlune/platform/local_time.hpp"

namespace gridlune::format_ibt {

namespace {

// The local zone's offset from UTC at `t` (0 when the system cannot tell).
std::int32_t local_utc_offset(std::int64_t unix_seconds) {
  const auto zoned = platform::local_time_at(unix_seconds);
  return zoned ? zoned->utc_offset_seconds : 0;
}

} // namespace

std::string rfc3339_with_offset(std::chrono::system_clock::time_point when,
                                std::int32_t utc_offset_seconds) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so times before 1970 need a borrow: -0.5 s gives secs 0 and
  // frac -500000000, which becomes secs -1 and frac 500000000, printed as 23:59:59.500.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  secs += utc_offset_seconds;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date (proleptic Gregorian) from days since 1970-01-01.
  const std::int64_t z = days + 719468;
  // Years are counted from 1 March so that the leap day falls last, in eras of 146097 days (400
  // years). Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1970-01-01.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);

  char out[64];
  int n = std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                        static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  std::string s(out, static_cast<std::size_t>(n));
  if (frac != 0) {
    // Prints the shortest of 3, 6 or 9 digits that loses nothing: 250000000 gives .250, 1500000
    // gives .001500.
    if (frac % 1'000'000 == 0) {
      n = std::snprintf(out, sizeof out, ".%03lld", static_cast<long long>(frac / 1'000'000));
    } else if (frac % 1000 == 0) {
      n = std::snprintf(out, sizeof out, ".%06lld", static_cast<long long>(frac / 1000));
    } else {
      n = std::snprintf(out, sizeof out, ".%09lld", static_cast<long long>(frac));
    }
    s.append(out, static_cast<std::size_t>(n));
  }
  const std::int32_t off = utc_offset_seconds;
  const std::int32_t a = off < 0 ? -off : off;
  n = std::snprintf(out, sizeof out, "%c%02d:%02d", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  s.append(out, static_cast<std::size_t>(n));
  return s;
}

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
  return rfc3339_with_offset(when, local_utc_offset(static_cast<std::int64_t>(
                                       std::chrono::system_clock::to_time_t(when))));
}

} // namespace gridlune::format_ibt

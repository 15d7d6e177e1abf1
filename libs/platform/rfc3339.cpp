/*
 * Formats a moment as RFC 3339 text with a numeric offset. Time points are first split into whole
 * seconds and non-negative nanoseconds, and the offset comes from the caller or from a local time
 * lookup. One formatter then does the rest: it shifts the time by the offset, derives the calendar
 * date with integer arithmetic and appends the fraction and the offset.
 */
#include "gridlune/platform/rfc3339.hpp"

#include <cstdio>
#include <utility>

#include "gridlune/platform/local_time.hpp"

namespace gridlune::platform {

std::string rfc3339_at_offset(std::int64_t unix_seconds, std::uint32_t nanoseconds,
                              std::int32_t utc_offset_seconds) {
  // The shift by the offset is done on the day and second of day apart, so that no second count
  // near the ends of the 64-bit range overflows.
  std::int64_t days = unix_seconds / 86400;
  std::int64_t rem = unix_seconds % 86400;
  // Division truncates toward zero, so times before 1970 need flooring: -1 gives day 0 and
  // remainder -1, corrected to day -1 and second 86399, which is 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  rem += utc_offset_seconds;
  while (rem < 0) {
    rem += 86400;
    --days;
  }
  while (rem >= 86400) {
    rem -= 86400;
    ++days;
  }
  // Civil date (proleptic Gregorian) from days since 1970-01-01.
  const std::int64_t z = days + 719468;
  // An era is 400 years or 146097 days, counted from 1 March of year 0 so that a leap day falls at
  // the end of its year. Subtracting 146096 makes the division round down for negative z.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months run from March as 0 to February as 11. Day 0 of the epoch gives doy 306, mp 10, hence d
  // 1 and m 1; January and February belong to the next civil year, so 1969 becomes 1970.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);

  char out[64];
  int n = std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                        static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  std::string s(out, static_cast<std::size_t>(n));
  const std::uint32_t frac = nanoseconds % 1'000'000'000u;
  if (frac != 0) {
    // The shortest of three, six or nine digits that loses nothing is used: 500000000 prints as
    // .500, 1500 as .000001500.
    if (frac % 1'000'000 == 0) {
      n = std::snprintf(out, sizeof out, ".%03u", static_cast<unsigned>(frac / 1'000'000));
    } else if (frac % 1000 == 0) {
      n = std::snprintf(out, sizeof out, ".%06u", static_cast<unsigned>(frac / 1000));
    } else {
      n = std::snprintf(out, sizeof out, ".%09u", static_cast<unsigned>(frac));
    }
    s.append(out, static_cast<std::size_t>(n));
  }
  const std::int64_t off = utc_offset_seconds;
  // The sign is written apart from the magnitude, so -12600 gives -03:30. A zero offset gives
  // +00:00, not Z.
  const std::int64_t a = off < 0 ? -off : off;
  n = std::snprintf(out, sizeof out, "%c%02lld:%02lld", off < 0 ? '-' : '+',
                    static_cast<long long>(a / 3600), static_cast<long long>(a / 60 % 60));
  s.append(out, static_cast<std::size_t>(n));
  return s;
}

namespace {

// Whole seconds since the epoch and the nanoseconds past them (never negative).
std::pair<std::int64_t, std::uint32_t> split_seconds(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // One nanosecond before the epoch becomes second -1 plus 999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  return {secs, static_cast<std::uint32_t>(frac)};
}

} // namespace

std::string rfc3339_with_offset(std::chrono::system_clock::time_point when,
                                std::int32_t utc_offset_seconds) {
  const auto [secs, frac] = split_seconds(when);
  return rfc3339_at_offset(secs, frac, utc_offset_seconds);
}

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
  const auto [secs, frac] = split_seconds(when);
  const auto zoned = local_time_at(secs);
  // Without a local time for this second the text is in UTC.
  return rfc3339_at_offset(secs, frac, zoned ? zoned->utc_offset_seconds : 0);
}

} // namespace gridlune::platform

/*
 * Converts the current time or a given Unix time to calendar fields in the local zone, the latter
 * with its offset from UTC in seconds.
 */
#include "gridlune/platform/local_time.hpp"

#include <ctime>

namespace gridlune::platform {

LocalDateTime local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  const bool ok = localtime_s(&tm, &now) == 0 || gmtime_s(&tm, &now) == 0;
#else
  // Falls back to UTC if the local conversion fails; if both fail, a default value is returned.
  const bool ok = localtime_r(&now, &tm) != nullptr || gmtime_r(&now, &tm) != nullptr;
#endif
  if (!ok)
    return {};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::optional<ZonedDateTime> local_time_at(std::int64_t unix_seconds) {
  static_assert(sizeof(std::time_t) >= sizeof(std::int64_t));
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
#ifdef _WIN32
  // The C runtime tells no offset; the local fields read back as if they were UTC give it.
  if (localtime_s(&tm, &t) != 0)
    return std::nullopt;
  // _mkgmtime may adjust the fields it is given, so it works on a copy.
  std::tm copy = tm;
  const std::time_t as_utc = _mkgmtime(&copy);
  if (as_utc == -1)
    return std::nullopt;
  // At 12:00 UTC in a zone two hours ahead, the local 14:00 read as UTC lies 7200 seconds later,
  // which is the offset.
  const int offset = static_cast<int>(as_utc - t);
#else
  if (localtime_r(&t, &tm) == nullptr)
    return std::nullopt;
  const int offset = static_cast<int>(tm.tm_gmtoff);
#endif
  return ZonedDateTime{
      {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}, offset};
}

} // namespace gridlune::platform

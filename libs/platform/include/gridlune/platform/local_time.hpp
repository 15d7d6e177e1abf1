#pragma once
// The wall clock in the user's local time zone.

#include <cstdint>
#include <optional>

namespace gridlune::platform {

struct LocalDateTime {
  int year = 1970;
  int month = 1; // 1..12
  int day = 1;   // 1..31
  int hour = 0;  // 0..23
  int minute = 0;
  int second = 0; // 0..60
};

// Now, in local time. Falls back to UTC when the local zone cannot be applied.
LocalDateTime local_now();

// A local date and time with the zone's offset from UTC in force at that instant.
struct ZonedDateTime {
  LocalDateTime local;
  int utc_offset_seconds = 0; // east of UTC positive
};

// The instant `unix_seconds` after the Unix epoch in local time; nothing when the system cannot
// represent that instant as a local date.
std::optional<ZonedDateTime> local_time_at(std::int64_t unix_seconds);

} // namespace gridlune::platform

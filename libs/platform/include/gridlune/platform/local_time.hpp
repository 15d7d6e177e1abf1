#pragma once
// The wall clock in the user's local time zone.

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

} // namespace gridlune::platform

#pragma once
// Instants as RFC 3339 texts with a UTC offset: "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]
// +HH:MM", with the fewest fraction digits (none, 3, 6 or 9) that show the instant exactly.

#include <chrono>
#include <cstdint>
#include <string>

namespace gridlune::platform {

// `unix_seconds` plus `nanoseconds` (below one second) after the Unix epoch, shown in the zone
// `utc_offset_seconds` east of UTC. Every 64-bit second count has a text (years beyond 9999 take
// more digits), so callers that promise four-digit years check the range themselves.
std::string rfc3339_at_offset(std::int64_t unix_seconds, std::uint32_t nanoseconds,
                              std::int32_t utc_offset_seconds);

// `when` with an explicit UTC offset in seconds (for tests and for callers that know it).
std::string rfc3339_with_offset(std::chrono::system_clock::time_point when,
                                std::int32_t utc_offset_seconds);

// `when` in local time, with the offset of the local zone at that instant (+00:00 when the
// system cannot tell it).
std::string rfc3339_local(std::chrono::system_clock::time_point when);

} // namespace gridlune::platform

#pragma once
// Instants as RFC 3339 texts with a UTC offset.

#include <chrono>
#include <cstdint>
#include <string>

namespace gridlune::format_ibt {

// `when` as RFC 3339 local time, "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+HH:MM", with the
// fewest fraction digits that show it exactly.
std::string rfc3339_local(std::chrono::system_clock::time_point when);
// The same with an explicit UTC offset in seconds (for tests and for callers that know it).
std::string rfc3339_with_offset(std::chrono::system_clock::time_point when,
                                std::int32_t utc_offset_seconds);

} // namespace gridlune::format_ibt

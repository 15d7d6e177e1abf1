#pragma once
// How long the process has been running, for crash reports.

#include <cstdint>

namespace gridlune::core::analytics {

// The process start instant: recorded once, at the very beginning of start-up (a reader that
// finds it not recorded yet records it then).
void record_process_start();
// Whole seconds since the process start instant (monotonic).
std::uint64_t uptime_seconds();

} // namespace gridlune::core::analytics

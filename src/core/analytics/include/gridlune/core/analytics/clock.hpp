#pragma once
// The wall clock and the waiting of the analytics, behind an interface so tests can drive the
// uploader's pacing without waiting.

#include <chrono>
#include <cstdint>

namespace gridlune::core::analytics {

class Clock {
public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since the Unix epoch; 0 when the clock is before it.
  virtual std::uint64_t now_ms() = 0;
  // Blocks the calling thread for `duration`.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The system's clock and real sleeps.
Clock& system_clock();

// Wall-clock milliseconds since the Unix epoch from the system clock, 0 before it.
std::uint64_t wall_clock_ms();

// The process start instant: recorded once, at the very beginning of start-up (a reader that
// finds it not recorded yet records it then).
void record_process_start();
// Whole seconds since the process start instant (monotonic).
std::uint64_t uptime_seconds();

} // namespace gridlune::core::analytics

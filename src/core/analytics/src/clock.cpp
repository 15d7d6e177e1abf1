/*
 * Takes timestamps from the system clock and uptime from the steady clock, so setting the
 * machine's time moves the first but not the second.
 */
#include <thread>

#include "gridlune/core/analytics/clock.hpp"

namespace gridlune::core::analytics {

namespace {

class SystemClock final : public Clock {
public:
  std::uint64_t now_ms() override { return wall_clock_ms(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

std::chrono::steady_clock::time_point process_start() {
  // A local static is initialised once, thread-safely, by whichever caller comes first.
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

} // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A negative count, from a clock set before 1970, would wrap to a huge unsigned number.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void record_process_start() {
  (void)process_start();
}

std::uint64_t uptime_seconds() {
  const auto elapsed = std::chrono::steady_clock::now() - process_start();
  // The cast drops the fraction: 1.9 s gives 1.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

} // namespace gridlune::core::analytics

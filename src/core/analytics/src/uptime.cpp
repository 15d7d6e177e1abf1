/*
 * Measures uptime on the steady clock from the first call of either function here, so
 * record_process_start must run early; changes to the system time have no effect.
 */
#include "gridlune/core/analytics/uptime.hpp"

#include <chrono>

namespace gridlune::core::analytics {

namespace {

std::chrono::steady_clock::time_point process_start() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

} // namespace

void record_process_start() {
  (void)process_start();
}

std::uint64_t uptime_seconds() {
  const auto elapsed = std::chrono::steady_clock::now() - process_start();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

} // namespace gridlune::core::analytics

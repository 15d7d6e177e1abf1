/*
 * Gives the program one process-wide clock over the standard library: steady time for measuring,
 * Unix milliseconds for timestamps, and sleeps that a stop token can cut short.
 */
#include "gridlune/platform/clock.hpp"

#include <condition_variable>
#include <thread>

namespace gridlune::platform {

namespace {

class SystemClock final : public Clock {
public:
  Steady steady_now() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t unix_ms() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A system time before 1970 would wrap to a huge unsigned number, so it becomes 0.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop) override {
    if (!stop.stop_possible()) {
      std::this_thread::sleep_for(d);
      return true;
    }
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake-up does not shorten the sleep; the time or a
    // stop request ends it.
    wake.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  }
};

} // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::shared_ptr<Clock> shared_system_clock() {
  // The deleter does nothing because the clock is a static object.
  return std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
}

} // namespace gridlune::platform

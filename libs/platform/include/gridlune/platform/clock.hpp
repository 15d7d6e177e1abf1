#pragma once
// Time as the program's timed rules see it: a monotonic clock, the wall clock and sleeping.
// Components with timed rules ("every 5 s", "after 30 s") take a Clock so that tests can run
// them on a fake clock in microseconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace gridlune::platform {

class Clock {
public:
  using Steady = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // The monotonic clock.
  virtual Steady steady_now() const = 0;
  // Wall-clock milliseconds since the Unix epoch; 0 for a clock set before the epoch.
  virtual std::uint64_t unix_ms() const = 0;
  // Blocks the calling thread for about `d` (never less).
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
  // Blocks for about `d` unless `stop` is requested first; false when it was (also when it
  // already was). A token that cannot be stopped sleeps the full `d`.
  virtual bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop) = 0;
};

// The system's clocks and a real sleep. Shared by every thread.
Clock& system_clock();
// The same clock for holders of a shared pointer (it is never destroyed).
std::shared_ptr<Clock> shared_system_clock();

// A test double: time stands still until advanced; sleeping advances it at once (the sleeper
// returns without waiting) and then calls the sleep hook, where a test moves the world on or
// stops the loop it drives. Safe to use from several threads.
class FakeClock final : public Clock {
public:
  using SleepHook = std::function<void(std::chrono::nanoseconds slept)>;

  explicit FakeClock(std::uint64_t unix_ms_at_start = 1'700'000'000'000)
      : unix_ms_(unix_ms_at_start) {}

  Steady steady_now() const override {
    std::lock_guard lock(mutex_);
    return Steady(elapsed_);
  }
  std::uint64_t unix_ms() const override {
    std::lock_guard lock(mutex_);
    return unix_ms_ +
           static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_ - kSteadyStart)
                   .count());
  }
  void sleep_for(std::chrono::nanoseconds d) override {
    advance(d);
    SleepHook hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_sleep_;
    }
    if (hook)
      hook(d);
  }
  bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop) override {
    if (stop.stop_requested())
      return false;
    sleep_for(d);
    return !stop.stop_requested();
  }

  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    if (d > std::chrono::nanoseconds::zero())
      elapsed_ += d;
  }
  void on_sleep(SleepHook hook) {
    std::lock_guard lock(mutex_);
    on_sleep_ = std::move(hook);
  }
  // Time advanced since construction.
  std::chrono::nanoseconds elapsed() const {
    std::lock_guard lock(mutex_);
    return elapsed_ - kSteadyStart;
  }

private:
  mutable std::mutex mutex_;
  // The steady clock starts well above zero so that "now minus a duration" never lands before
  // its epoch; the wall clock starts at the value given.
  static constexpr std::chrono::nanoseconds kSteadyStart = std::chrono::hours(24);
  std::chrono::nanoseconds elapsed_{kSteadyStart};
  std::uint64_t unix_ms_;
  SleepHook on_sleep_;
};

} // namespace gridlune::platform

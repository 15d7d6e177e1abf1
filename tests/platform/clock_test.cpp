/*
 * Checks sleeps that a stop token can end, on the real system clock and on a fake whose sleeps
 * advance its time without waiting. On both, a stoppable sleep returns true when it ran in full
 * and false when a stop ended it.
 */
#include "gridlune/platform/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

namespace gridlune::platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, StoppableSleepEndsOnStopAndSleepsInFullWithoutOne) {
  Clock& clock = system_clock();
  EXPECT_EQ(shared_system_clock().get(), &clock);

  std::stop_source already;
  already.request_stop();
  const auto t0 = clock.steady_now();
  EXPECT_FALSE(clock.sleep_for(60s, already.get_token()));
  EXPECT_LT(clock.steady_now() - t0, 30s) << "a stopped token does not sleep";

  std::stop_source later;
  // Declared after the stop source, so the thread is joined before the source it refers to is
  // destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    later.request_stop();
  });
  const auto t1 = clock.steady_now();
  EXPECT_FALSE(clock.sleep_for(60s, later.get_token()));
  EXPECT_LT(clock.steady_now() - t1, 30s) << "the stop cuts the sleep short";

  const auto t2 = clock.steady_now();
  EXPECT_TRUE(clock.sleep_for(15ms, std::stop_token{}));
  EXPECT_GE(clock.steady_now() - t2, 15ms) << "a token that cannot stop sleeps the full time";
}

TEST(FakeClock, SleepsMoveBothClocksOnAtOnce) {
  FakeClock clock(1'000'000);
  const auto start = clock.steady_now();
  clock.sleep_for(1500ms);
  std::stop_source stop;
  EXPECT_TRUE(clock.sleep_for(500ms, stop.get_token()));
  EXPECT_EQ(clock.steady_now() - start, 2s);
  // Wall time moves with steady time: 1'000'000 + 1500 + 500 = 1'002'000 ms.
  EXPECT_EQ(clock.unix_ms(), 1'002'000u);
  stop.request_stop();
  EXPECT_FALSE(clock.sleep_for(500ms, stop.get_token()));
  EXPECT_EQ(clock.elapsed(), 2s) << "a stopped sleep does not move time";
}

} // namespace
} // namespace gridlune::platform

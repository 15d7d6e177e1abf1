/*
 * Exercises a named event through its two ends: a source creates the name and raises signals, and
 * listeners open that name and wait with a limit in milliseconds. The source has to exist before a
 * listener can open the name. The tests cover the timeout, one signal reaching several threads,
 * and the error for a name that was not created.
 */
#include "gridlune/platform/named_event.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gridlune/testkit/unique_name.hpp"

namespace gridlune::platform {
namespace {

using namespace std::chrono_literals;

TEST(NamedEvent, WaitTimesOutWithoutASignal) {
  const auto name = gridlune::testkit::unique_object_name("gl-evt");
  auto source = NamedEventSource::create(name);
  ASSERT_TRUE(source);
  auto listener = NamedEventListener::open(name);
  ASSERT_TRUE(listener);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(listener->wait(30), EventWait::TimedOut);
  // The bound lies 5 ms under the requested 30 ms, so a wait that ends slightly early still
  // passes.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 25ms);
  EXPECT_EQ(listener->wait(0), EventWait::TimedOut);
}

TEST(NamedEvent, OneSignalWakesEveryWaitingListener) {
  const auto name = gridlune::testkit::unique_object_name("gl-evt");
  auto source = NamedEventSource::create(name);
  ASSERT_TRUE(source);
  constexpr int kListeners = 3;
  std::atomic<int> waiting{0};
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kListeners; ++i) {
    threads.emplace_back([&] {
      auto listener = NamedEventListener::open(name);
      if (!listener)
        return;
      // Counted before the wait starts, so the count alone does not prove that the thread is
      // already waiting.
      ++waiting;
      // A listener the signal misses gives up after ten seconds, leaving `woken` short.
      if (listener->wait(10000) == EventWait::Signalled)
        ++woken;
    });
  }
  while (waiting < kListeners)
    std::this_thread::sleep_for(1ms);
  // Give every thread time to enter its wait: a manual-reset pulse reaches only those.
  std::this_thread::sleep_for(100ms);
  source->signal();
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(woken, kListeners);
}

TEST(NamedEvent, OpeningANameNobodyCreatedNamesTheCall) {
  const auto listener =
      NamedEventListener::open(gridlune::testkit::unique_object_name("gl-evt-missing"));
  ASSERT_FALSE(listener);
#ifdef _WIN32
  EXPECT_EQ(listener.error().operation, "OpenEventW");
#else
  EXPECT_EQ(listener.error().operation, "shm_open");
#endif
}

#ifndef _WIN32
// Linux listeners count signals, so one raised while a listener was busy wakes its next wait.
TEST(NamedEvent, ASignalBetweenWaitsIsNotLost) {
  const auto name = gridlune::testkit::unique_object_name("gl-evt");
  auto source = NamedEventSource::create(name);
  ASSERT_TRUE(source);
  auto a = NamedEventListener::open(name);
  auto b = NamedEventListener::open(name);
  ASSERT_TRUE(a && b);
  source->signal();
  // A zero timeout cannot block, so the result shows what was already raised. `a` taking the
  // signal must not use it up for `b`, and a second look by `a` finds nothing new.
  EXPECT_EQ(a->wait(0), EventWait::Signalled);
  EXPECT_EQ(b->wait(0), EventWait::Signalled);
  EXPECT_EQ(a->wait(0), EventWait::TimedOut);
}
#endif

} // namespace
} // namespace gridlune::platform

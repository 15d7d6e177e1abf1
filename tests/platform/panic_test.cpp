/*
 * Checks how failures are caught, described and reported. A failure in a named thread or in
 * `run_guarded` becomes a `PanicInfo`, which goes to the installed hook; `run_guarded` also
 * returns it as its error. Most hook tests share a fixture that swaps in a recording hook and
 * reads the reports back after the work has ended. The rest cover the default report on stderr,
 * thread names, stopping threads and backtraces.
 */
#include "gridlune/platform/panic.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "gridlune/platform/backtrace.hpp"
#include "gridlune/platform/thread.hpp"

namespace gridlune::platform {
namespace {

// Installs a hook that keeps every report, and puts the previous hook back afterwards.
class PanicHookTest : public ::testing::Test {
protected:
  void SetUp() override {
    previous_ = take_panic_hook();
    // The hook captures `this`, so it must be replaced before the fixture is destroyed, which
    // `TearDown` does. It can run on the failing thread, hence the lock.
    set_panic_hook([this](const PanicInfo& info) {
      std::lock_guard lock(mutex_);
      seen_.push_back(info);
    });
  }
  void TearDown() override { set_panic_hook(std::move(previous_)); }

  // Returns a copy made under the lock, so a test can inspect it without holding the mutex.
  std::vector<PanicInfo> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  PanicHook previous_;
  std::mutex mutex_;
  std::vector<PanicInfo> seen_;
};

TEST_F(PanicHookTest, NamedThreadReportsItsFailureAndEndsAlone) {
  int line = 0;
  auto t = spawn_thread("gridlune-irm-capture", [&] {
    EXPECT_EQ(current_thread_name(), "gridlune-irm-capture");
    // Keep `panic()` on the very next line: the expected location is computed as this line plus
    // one, and even a comment in between would break the check.
    line = __LINE__ + 1;
    panic("frame " + std::to_string(42) + " lost");
  });
  ASSERT_TRUE(t) << t.error();
  // `line` is written by the other thread without a lock; the join makes it readable here.
  t->join();

  const auto reports = seen();
  ASSERT_EQ(reports.size(), 1u);
  const PanicInfo& info = reports[0];
  EXPECT_EQ(info.thread, "gridlune-irm-capture");
  EXPECT_EQ(info.message, "frame 42 lost");
  ASSERT_TRUE(info.location);
  EXPECT_NE(info.location->file.find("panic_test.cpp"), std::string::npos);
  EXPECT_EQ(info.location->line, static_cast<std::uint32_t>(line));
  EXPECT_GT(info.location->column, 0u);
  EXPECT_FALSE(info.backtrace.empty());
}

struct PayloadCase {
  const char* name;
  void (*raise)();
  // Empty when the thrown value carries no text, as with the thrown `int`.
  std::optional<std::string> message;
  // GoogleTest finds this function by its name and prints the case's name instead of the raw bytes
  // of the struct.
  friend void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }
};

class PanicPayloads : public PanicHookTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(PanicPayloads, MessageIsTheTextTheFailureCarries) {
  // The work runs on the calling thread, so the report names "main". The same failure is seen
  // twice, once as the returned error and once by the hook.
  auto result = run_guarded(GetParam().raise);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, GetParam().message);
  EXPECT_FALSE(result.error().location) << "only panic() knows where it was raised";
  EXPECT_EQ(result.error().thread, "main");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanicPayloads,
    ::testing::Values(
        PayloadCase{"StdException", [] { throw std::runtime_error("disk gone"); }, "disk gone"},
        PayloadCase{"OwnedString", [] { throw std::string("owned text"); }, "owned text"},
        PayloadCase{"BorrowedString", [] { throw "borrowed text"; }, "borrowed text"},
        PayloadCase{"NotAText", [] { throw 42; }, std::nullopt}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(PanicHookTest, GuardedWorkPassesItsValueThrough) {
  auto ok = run_guarded([] { return 7; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  EXPECT_TRUE(seen().empty());
}

TEST_F(PanicHookTest, HooksChainAndAFailingHookCannotRecurse) {
  // A hook that calls the one before it, as the program's crash reporting does.
  PanicHook mine = take_panic_hook();
  int outer_calls = 0;
  // Runs in place of the fixture's hook and passes the report on to it through `mine`. It then
  // fails in two ways, once caught by a nested `run_guarded` and once by letting an exception
  // escape.
  set_panic_hook([&, mine](const PanicInfo& info) {
    ++outer_calls;
    mine(info);
    // A failure inside the hook gets the default report only.
    auto nested = run_guarded([] { throw std::runtime_error("inside the hook"); });
    EXPECT_FALSE(nested);
    throw std::logic_error("hook itself fails");
  });
  ::testing::internal::CaptureStderr();
  auto result = run_guarded([] { throw std::runtime_error("outer"); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  // The count stays at 1 because the nested failure did not enter the hook again.
  EXPECT_EQ(outer_calls, 1);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].message, "outer");
  // Only the nested failure is printed. The outer one went to the hook, and the exception that
  // escaped from the hook leaves no output.
  EXPECT_EQ(err, "thread 'main' panicked:\ninside the hook\n");
}

TEST(PanicReport, DefaultReportNamesThreadPlaceAndMessage) {
  PanicInfo info;
  info.message = "boom";
  info.location = SourcePlace{"src/x.cpp", 12, 5};
  info.thread = "worker";
  ::testing::internal::CaptureStderr();
  default_panic_report(info);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "thread 'worker' panicked at src/x.cpp:12:5:\nboom\n");
  // With nothing filled in, the report uses "<unnamed>" and "non-text exception" and leaves out
  // the "at" part.
  PanicInfo bare;
  ::testing::internal::CaptureStderr();
  default_panic_report(bare);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "thread '<unnamed>' panicked:\nnon-text exception\n");
}

TEST(ThreadName, MainUnnamedAndNamedThreads) {
  EXPECT_EQ(current_thread_name(), "main");
  // Starts as "?" so that the empty result proves the thread wrote it.
  std::string unnamed = "?";
  std::thread([&] { unnamed = current_thread_name(); }).join();
  EXPECT_EQ(unnamed, "");
  std::string named;
  // The name takes 40 bytes in UTF-8, more than the 15 Linux keeps for a thread, and must still
  // come back whole.
  auto t =
      spawn_thread("名字很长的线程-gridlune-analytics", [&] { named = current_thread_name(); });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(named, "名字很长的线程-gridlune-analytics");
}

TEST_F(PanicHookTest, StoppableNamedThreadReportsItsFailureToo) {
  auto waiting = spawn_jthread("gridlune-picker", [](std::stop_token stop) {
    while (!stop.stop_requested())
      std::this_thread::yield();
  });
  ASSERT_TRUE(waiting);
  // This thread ends by request and not by failure, so it must add no report; the single one
  // counted below belongs to the second thread.
  waiting->request_stop();
  waiting->join();
  auto failing = spawn_jthread("gridlune-picker", [](std::stop_token) { panic("scan failed"); });
  ASSERT_TRUE(failing);
  failing->join();
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].thread, "gridlune-picker");
  EXPECT_EQ(seen()[0].message, "scan failed");
}

// A thread asleep on its stop token always comes back when asked to stop, including when it
// wakes while the stop request is still running its wake-up (the standard library then makes the
// sleeper wait for the requester on a semaphore, which must not lose that hand-over).
TEST(StoppableThread, SleeperAlwaysReturnsWhenStopped) {
  // Repeats because the outcome depends on timing; yielding on even rounds varies when the request
  // arrives.
  for (int round = 0; round < 1000; ++round) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::jthread sleeper([&](std::stop_token stop) {
      std::unique_lock lock(mutex);
      // The predicate is never true and the limit is an hour, so only the stop request can end the
      // wait soon. A lost wake-up would show as a join that hangs.
      wake.wait_for(lock, stop, std::chrono::hours(1), [] { return false; });
    });
    if (round % 2 == 0)
      std::this_thread::yield();
    sleeper.request_stop();
    sleeper.join();
  }
}

TEST(Backtrace, HasFramesOfThisThread) {
  const std::string trace = current_backtrace();
  // `rfind` with position 0 tests only the start of the text, so the trace must begin with frame
  // 0.
  EXPECT_EQ(trace.rfind("  0: ", 0), 0u) << trace;
  EXPECT_NE(trace.find("\n  1: "), std::string::npos) << trace;
}

} // namespace
} // namespace gridlune::platform

#include "gridlune/commands/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace gridlune::commands {
namespace {

template <class T>
std::expected<T, std::string>
run_and_wait(Runtime& rt, std::move_only_function<std::expected<T, std::string>()> job) {
  std::promise<std::expected<T, std::string>> done;
  auto fut = done.get_future();
  rt.run_blocking<T>(std::move(job),
                     [&done](std::expected<T, std::string> o) { done.set_value(std::move(o)); });
  return fut.get();
}

TEST(Runtime, JobOutcomesPassUnchanged) {
  Runtime rt;
  EXPECT_EQ(*run_and_wait<int>(rt, [] { return std::expected<int, std::string>(42); }), 42);
  EXPECT_EQ(
      run_and_wait<int>(rt, [] { return std::expected<int, std::string>(std::unexpected("x")); })
          .error(),
      "x");
}

// A throwing job is answered with the failure text; the runtime goes on serving.
TEST(Runtime, AJobThatThrowsBecomesTheBackgroundFailureText) {
  Runtime rt;
  std::optional<std::string> hooked;
  platform::set_panic_hook([&](const platform::PanicInfo& info) { hooked = info.message; });
  auto o = run_and_wait<int>(
      rt, []() -> std::expected<int, std::string> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(o);
  EXPECT_TRUE(o.error().starts_with("后台任务失败: task ")) << o.error();
  EXPECT_TRUE(o.error().ends_with(" panicked with message \"boom\"")) << o.error();
  EXPECT_EQ(hooked, std::optional<std::string>("boom")); // the process's crash reporting saw it

  auto odd = run_and_wait<int>(rt, []() -> std::expected<int, std::string> { throw 7; });
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().ends_with(" panicked")) << odd.error();

  EXPECT_EQ(*run_and_wait<int>(rt, [] { return std::expected<int, std::string>(1); }), 1);
  (void)platform::take_panic_hook();
}

// Jobs run side by side, one pool thread each: eight jobs that each wait for all eight finish.
TEST(Runtime, BlockingJobsRunConcurrently) {
  Runtime rt(Runtime::Options{2, 16, std::chrono::milliseconds(10'000)});
  constexpr int kJobs = 8;
  // A mutex and condition variable rather than std::latch: MinGW's GCC 12 builds std::latch on
  // an atomic wait that can miss its wake-up.
  std::mutex gate;
  std::condition_variable all_arrived;
  int arrived = 0;
  std::vector<std::future<std::expected<int, std::string>>> results;
  std::vector<std::promise<std::expected<int, std::string>>> promises(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    results.push_back(promises[i].get_future());
    rt.run_blocking<int>(
        [&, i]() -> std::expected<int, std::string> {
          std::unique_lock lock(gate);
          if (++arrived == kJobs)
            all_arrived.notify_all();
          all_arrived.wait(lock, [&] { return arrived == kJobs; });
          return i;
        },
        [&promises, i](std::expected<int, std::string> o) { promises[i].set_value(std::move(o)); });
  }
  for (int i = 0; i < kJobs; ++i)
    EXPECT_EQ(*results[i].get(), i);
  EXPECT_GE(rt.blocking_threads(), static_cast<std::size_t>(kJobs));
}

// The continuation runs on a worker thread, after the job, never on the job's thread.
TEST(Runtime, ContinuationRunsOffThePoolThread) {
  Runtime rt;
  std::thread::id job_thread;
  std::promise<std::thread::id> then_thread;
  rt.run_blocking<int>(
      [&]() -> std::expected<int, std::string> {
        job_thread = std::this_thread::get_id();
        return 0;
      },
      [&](std::expected<int, std::string>) { then_thread.set_value(std::this_thread::get_id()); });
  const auto t = then_thread.get_future().get();
  EXPECT_NE(t, job_thread);
  EXPECT_NE(t, std::this_thread::get_id());
}

// The destructor lets queued work finish: nothing submitted is lost.
TEST(Runtime, DestructionDrainsQueuedWork) {
  std::atomic<int> done{0};
  {
    Runtime rt(Runtime::Options{1, 2, std::chrono::milliseconds(50)});
    for (int i = 0; i < 20; ++i) {
      rt.run_blocking<int>(
          [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::expected<int, std::string>(1);
          },
          [&](std::expected<int, std::string> o) { done += *o; });
    }
  }
  EXPECT_EQ(done.load(), 20);
}

// Compute jobs run no more than their slots at once and start in the order they came, and a
// runtime going away still runs those that were waiting. Each case: slots, jobs.
TEST(Runtime, ComputeJobsKeepToTheirSlotsInOrder) {
  struct Case {
    unsigned slots;
    int jobs;
  };
  for (const Case c : {Case{1, 6}, Case{2, 9}, Case{3, 4}}) {
    SCOPED_TRACE(c.slots);
    std::mutex mu;
    int running = 0;
    int most = 0;
    std::vector<int> started;
    std::atomic<int> answered{0};
    {
      Runtime rt(Runtime::Options{2, 16, std::chrono::milliseconds(10'000), c.slots});
      EXPECT_EQ(rt.compute_slots(), c.slots);
      for (int i = 0; i < c.jobs; ++i) {
        rt.run_compute<int>(
            [&, i]() -> std::expected<int, std::string> {
              {
                std::lock_guard lock(mu);
                started.push_back(i);
                most = std::max(most, ++running);
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
              std::lock_guard lock(mu);
              --running;
              return i;
            },
            [&, i](std::expected<int, std::string> o) {
              if (o && *o == i)
                ++answered;
            });
      }
    }
    EXPECT_EQ(answered.load(), c.jobs);
    EXPECT_LE(most, static_cast<int>(c.slots));
    // With one slot the order is strict; with more, a job starts no later than the slots allow.
    for (int k = 0; k < c.jobs; ++k)
      EXPECT_LE(std::abs(started[static_cast<std::size_t>(k)] - k), static_cast<int>(c.slots) - 1)
          << k;
  }
}

// Without a number of slots the runtime takes the cores it may use; a compute job that throws
// answers with the background failure text like any job.
TEST(Runtime, ComputeSlotsDefaultAndFailures) {
  Runtime rt;
  EXPECT_GE(rt.compute_slots(), 1u);
  platform::set_panic_hook([](const platform::PanicInfo&) {});
  std::promise<std::expected<int, std::string>> done;
  rt.run_compute<int>([]() -> std::expected<int, std::string> { throw std::runtime_error("x"); },
                      [&](std::expected<int, std::string> o) { done.set_value(std::move(o)); });
  const auto o = done.get_future().get();
  ASSERT_FALSE(o);
  EXPECT_TRUE(o.error().starts_with("后台任务失败: task ")) << o.error();
  (void)platform::take_panic_hook();
}

} // namespace
} // namespace gridlune::commands

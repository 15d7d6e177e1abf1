#pragma once
// The async runtime of the commands: a few worker threads that run command tasks (decode the
// arguments, start a job, write the reply), and a blocking pool that runs the jobs themselves
// (file, parsing and network work), one pool thread per running job. Jobs that only compute
// (parsing telemetry, building series) go through a lane of their own on the same pool, which
// runs no more of them at once than there are cores to run them.
//
// A task never waits for its job on a worker thread: run_blocking() hands the job to the pool and
// returns; when the job ends, its continuation is queued back onto the workers. So a worker is
// only ever busy with short work, and any number of jobs can run at once.
//
// A job that throws does not take anything down: the failure goes to the process-wide panic hook
// (platform/panic.hpp, where crash reporting listens), and the job's outcome becomes the error
// text "后台任务失败: <description>", where the description names the task and says that it
// panicked (with the exception's message) or that it was cancelled (the runtime stopped before
// it ran).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gridlune/platform/panic.hpp"

namespace gridlune::commands {

// "后台任务失败: {}"
std::string background_task_failed(std::string_view description);

class Runtime {
public:
  struct Options {
    unsigned workers = 2;       // command task threads
    unsigned max_blocking = 64; // pool threads at most; further jobs wait for a free one
    std::chrono::milliseconds keep_alive{10'000}; // an idle pool thread ends after this
    unsigned compute_slots = 0; // compute jobs running at once; 0: the cores this process may use
  };

  Runtime();
  explicit Runtime(Options options);
  // Runs every queued task and job to its end, then joins all threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues a command task on the workers. A task that throws is contained (reported to the hook).
  void spawn(std::move_only_function<void()> task);

  // Runs `job` on the blocking pool; `then` receives its outcome on a worker thread after the job
  // has returned. An exception escaping the job becomes background_task_failed(...).
  template <class T>
  void run_blocking(std::move_only_function<std::expected<T, std::string>()> job,
                    std::move_only_function<void(std::expected<T, std::string>)> then) {
    submit_blocking(pool_task<T>(std::move(job), std::move(then)));
  }

  // Like run_blocking, for a job that only computes: at most `compute_slots` such jobs run at
  // once, started in the order they came. A page that asks for a hundred series together then
  // gets the first answers after their own work instead of after everyone's, and the cores are
  // not shared by more jobs than they can run. Such a job must never wait for another job.
  template <class T>
  void run_compute(std::move_only_function<std::expected<T, std::string>()> job,
                   std::move_only_function<void(std::expected<T, std::string>)> then) {
    submit_compute(pool_task<T>(std::move(job), std::move(then)));
  }

  // Compute jobs allowed to run at once.
  unsigned compute_slots() const noexcept { return compute_slots_; }

  // Threads of the pool alive now (running or idle).
  std::size_t blocking_threads() const;

private:
  using BlockingJob = std::move_only_function<void(bool cancelled)>;

  template <class T>
  static std::expected<T, std::string>
  run_guarded(std::uint64_t id, std::move_only_function<std::expected<T, std::string>()>& job) {
    auto outcome = platform::run_guarded([&job] { return job(); });
    if (!outcome)
      return std::unexpected(background_task_failed(panicked(id, outcome.error())));
    return std::move(*outcome);
  }

  // "task <id> panicked with message \"...\"" (without the message when it has no text).
  static std::string panicked(std::uint64_t id, const platform::PanicInfo& info);
  static std::string cancelled_text(std::uint64_t id);

  // The pool's task for a job: runs it (or reports it cancelled at shutdown) and hands its
  // outcome to `then` on a worker thread.
  template <class T>
  BlockingJob pool_task(std::move_only_function<std::expected<T, std::string>()> job,
                        std::move_only_function<void(std::expected<T, std::string>)> then) {
    const std::uint64_t id = next_task_id_.fetch_add(1, std::memory_order_relaxed);
    return [this, id, job = std::move(job), then = std::move(then)](bool cancelled) mutable {
      std::expected<T, std::string> outcome =
          cancelled ? std::unexpected(background_task_failed(cancelled_text(id)))
                    : run_guarded(id, job);
      spawn([then = std::move(then), outcome = std::move(outcome)]() mutable {
        then(std::move(outcome));
      });
    };
  }

  void submit_blocking(BlockingJob job);
  void submit_compute(BlockingJob job);
  // The pool job that runs `job` and then hands its slot to the next waiting compute job.
  BlockingJob compute_slot(BlockingJob job);
  void release_compute_slot();
  void worker_loop();
  void pool_loop();

  const Options options_;
  const unsigned compute_slots_;
  std::atomic<std::uint64_t> next_task_id_{1};

  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable pool_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::move_only_function<void()>> tasks_;
  std::deque<BlockingJob> jobs_;
  std::deque<BlockingJob> compute_waiting_; // counted in busy_ while they wait
  unsigned compute_running_ = 0;
  std::vector<std::thread> workers_;
  std::vector<std::thread> pool_;      // joined at destruction; finished ones are reaped
  std::vector<std::thread::id> ended_; // pool threads that left their loop
  unsigned pool_alive_ = 0;
  unsigned pool_idle_ = 0;
  std::size_t busy_ = 0; // tasks running on workers plus jobs running or queued
  bool stopping_ = false;
};

} // namespace gridlune::commands

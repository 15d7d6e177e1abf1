/*
 * Runs short tasks on a fixed set of workers and blocking jobs on a pool that grows on demand and
 * shrinks after a keep-alive. Compute jobs use the same pool but first need one of a limited
 * number of slots. One mutex guards the queues and counters. busy_ counts work from queueing until
 * its captures are destroyed, and the destructor waits for it to reach zero.
 */
#include "gridlune/commands/runtime.hpp"

#include <algorithm>

#include "gridlune/platform/thread.hpp"

namespace gridlune::commands {

std::string background_task_failed(std::string_view description) {
  std::string out = "后台任务失败: ";
  out += description;
  return out;
}

Runtime::Runtime() : Runtime(Options{}) {}

// Zero compute slots means one per usable core. Slots and workers are both at least 1, so queued
// work can always start.
Runtime::Runtime(Options options)
    : options_(options),
      compute_slots_(options.compute_slots > 0 ? options.compute_slots
                                               : std::max(1u, platform::usable_cores())) {
  const unsigned n = std::max(1u, options_.workers);
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i)
    workers_.emplace_back([this] { worker_loop(); });
}

// Waits for idle before setting stopping_, so work already queued runs instead of being cancelled.
// A task that never ends therefore blocks destruction.
Runtime::~Runtime() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return busy_ == 0; });
  stopping_ = true;
  lock.unlock();
  work_cv_.notify_all();
  pool_cv_.notify_all();
  for (auto& t : workers_)
    t.join();
  // Includes threads that ended on their keep-alive and were not yet joined by submit_blocking.
  for (auto& t : pool_)
    t.join();
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(mu_);
  return pool_alive_;
}

void Runtime::spawn(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    // Raised under the same lock as the push, so the destructor cannot see zero while a task is
    // queued.
    ++busy_;
  }
  work_cv_.notify_one();
}

std::string Runtime::panicked(std::uint64_t id, const platform::PanicInfo& info) {
  std::string text = "task " + std::to_string(id) + " panicked";
  if (info.message) {
    text += " with message \"";
    text += *info.message;
    text += '"';
  }
  return text;
}

std::string Runtime::cancelled_text(std::uint64_t id) {
  return "task " + std::to_string(id) + " was cancelled";
}

void Runtime::submit_blocking(BlockingJob job) {
  std::vector<std::thread> finished;
  bool cancelled = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      cancelled = true;
    } else {
      jobs_.push_back(std::move(job));
      ++busy_;
      // Threads that ended on their keep-alive are joined here, off the hot path of the pool.
      for (const auto& id : ended_) {
        auto it = std::find_if(pool_.begin(), pool_.end(),
                               [&](const std::thread& t) { return t.get_id() == id; });
        if (it != pool_.end()) {
          finished.push_back(std::move(*it));
          pool_.erase(it);
        }
      }
      ended_.clear();
      // Compares with the queue length because a notified thread counts as idle until it wakes.
      // With one idle thread and one job already waiting for it, a second job gives 2 > 1 and
      // starts a thread.
      if (jobs_.size() > pool_idle_ && pool_alive_ < std::max(1u, options_.max_blocking)) {
        ++pool_alive_;
        pool_.emplace_back([this] { pool_loop(); });
      }
    }
  }
  if (cancelled) {
    // Run on the caller's thread and outside the lock, since the job may call back into the
    // runtime.
    job(true);
    return;
  }
  pool_cv_.notify_one();
  for (auto& t : finished)
    t.join();
}

void Runtime::submit_compute(BlockingJob job) {
  {
    std::lock_guard lock(mu_);
    // With 4 slots taken, a fifth job waits here without occupying a pool thread. When stopping it
    // goes on to submit_blocking, which cancels it.
    if (compute_running_ >= compute_slots_ && !stopping_) {
      compute_waiting_.push_back(std::move(job));
      ++busy_;
      return;
    }
    ++compute_running_;
  }
  submit_blocking(compute_slot(std::move(job)));
}

Runtime::BlockingJob Runtime::compute_slot(BlockingJob job) {
  return [this, job = std::move(job)](bool cancelled) mutable {
    job(cancelled);
    // Frees what the job captured before the next compute job can start.
    job = nullptr;
    release_compute_slot();
  };
}

void Runtime::release_compute_slot() {
  BlockingJob next;
  {
    std::lock_guard lock(mu_);
    if (compute_waiting_.empty()) {
      --compute_running_;
      return;
    }
    // The slot passes straight to the oldest waiting job, so compute_running_ stays as it is.
    next = std::move(compute_waiting_.front());
    compute_waiting_.pop_front();
    // submit_blocking counts it again; the job that frees the slot is still counted, so the
    // count cannot reach zero in between.
    --busy_;
  }
  submit_blocking(compute_slot(std::move(next)));
}

void Runtime::worker_loop() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mu_);
      work_cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Checked instead of stopping_, so remaining tasks are drained before the worker leaves.
      if (tasks_.empty())
        return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    (void)platform::run_guarded([&task] { task(); }); // reported; the worker goes on
    task = nullptr; // what the task held goes before it counts as done
    std::lock_guard lock(mu_);
    if (--busy_ == 0)
      idle_cv_.notify_all();
  }
}

void Runtime::pool_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++pool_idle_;
    const bool woke = pool_cv_.wait_for(lock, options_.keep_alive,
                                        [this] { return stopping_ || !jobs_.empty(); });
    --pool_idle_;
    if (jobs_.empty()) {
      // !woke means the keep-alive passed without a job. The thread cannot join itself, so it
      // leaves its id for a later submit_blocking.
      if (stopping_ || !woke) {
        --pool_alive_;
        if (!stopping_)
          ended_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    BlockingJob job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job(false); // contains its own failures and queues its continuation
    // Destroyed while unlocked and before the count drops, as its captures may run destructors of
    // their own.
    job = nullptr;
    lock.lock();
    if (--busy_ == 0)
      idle_cv_.notify_all();
  }
}

} // namespace gridlune::commands

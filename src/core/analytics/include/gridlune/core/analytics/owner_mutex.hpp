#pragma once
// A mutex that knows which thread holds it, so the crash hook, which runs on the failing thread,
// can tell "held by someone else, wait" from "held by me, waiting would never end".

#include <atomic>
#include <mutex>
#include <thread>

namespace gridlune::core::analytics {

class OwnerMutex {
public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock())
      return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // True only on the thread that holds the mutex now.
  bool held_by_this_thread() const noexcept {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

} // namespace gridlune::core::analytics

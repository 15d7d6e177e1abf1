#pragma once
// The portable half of ChildProcess: a thread that reads the child's output into lines.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace gridlune::platform::detail {

// Shared by the owner and its reader thread, which may outlive the owner when a grandchild
// still holds the pipe open (the thread is then left to end on its own).
struct LineQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::string partial;
  bool ended = false;

  // Called by the reader thread with each chunk; an empty chunk marks the end of output.
  void feed(const char* data, std::size_t n) {
    std::lock_guard lock(mutex);
    if (n == 0) {
      if (!partial.empty())
        lines.push_back(std::move(partial));
      partial.clear();
      ended = true;
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        if (data[i] == '\n') {
          if (!partial.empty() && partial.back() == '\r')
            partial.pop_back();
          lines.push_back(std::move(partial));
          partial.clear();
        } else {
          partial.push_back(data[i]);
        }
      }
    }
    changed.notify_all();
  }

  std::optional<std::string> pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return !lines.empty() || ended; });
    if (lines.empty())
      return std::nullopt;
    std::string line = std::move(lines.front());
    lines.pop_front();
    return line;
  }

  bool wait_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return ended; });
  }
};

} // namespace gridlune::platform::detail

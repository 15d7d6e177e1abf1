// The portable half of ChildProcess: waiting with a time-out and the lines of a piped child.
#include <thread>

#include "child_process_lines.hpp"
#include "gridlune/platform/child_process.hpp"

namespace gridlune::platform {

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    // Checked after running(), so a child that has already ended yields its code even with a zero
    // timeout.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An empty result therefore means either a time-out or a failed wait().
  auto code = wait();
  if (!code)
    return std::nullopt;
  return *code;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  if (!lines_)
    return std::nullopt;
  return lines_->pop(timeout);
}

void ChildProcess::release_pipes() noexcept {
  // Input closes first: a child that reads until end of input can then finish, which lets the
  // reader thread end within the two seconds.
  close_input();
  if (reader_.joinable()) {
    if (lines_ && lines_->wait_ended(std::chrono::seconds(2)))
      reader_.join();
    else
      reader_.detach();
  }
}

} // namespace gridlune::platform

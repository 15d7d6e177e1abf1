#pragma once
// The shell host of a program without a desktop: no windows, dialogs or URL opening; exit
// requests end the wait of the program's main thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "gridlune/app/facilities.hpp"

namespace gridlune::app {

class HeadlessShell final : public ShellHost {
public:
  HeadlessShell() = default;
  // `on_exit` runs (once) on the thread that asked to exit, e.g. to end the event loop.
  explicit HeadlessShell(std::function<void()> on_exit) : on_exit_(std::move(on_exit)) {}

  void exit(int code) override;
  std::expected<void, std::string> restart() override;
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<std::optional<std::string>, std::string>
  pick_directory(std::string_view title, std::string_view default_path) override;

  // Blocks until exit() and returns its code.
  int wait_for_exit();
  // Whether the exit was a restart request.
  bool restart_requested() const { return restart_requested_.load(); }

private:
  std::function<void()> on_exit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<int> code_;
  std::atomic<bool> restart_requested_{false};
};

} // namespace gridlune::app

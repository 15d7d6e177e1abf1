/*
 * Ends the program without a desktop: exit stores a code and wakes wait_for_exit, while link and
 * folder requests fail with a text.
 */
#include "gridlune/app/headless_shell.hpp"

namespace gridlune::app {

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins; later calls neither change it nor run on_exit_ again.
    if (code_)
      return;
    code_ = code;
  }
  // Done outside the lock, so the woken thread and the callback can take the mutex.
  cv_.notify_all();
  if (on_exit_)
    on_exit_();
}

std::expected<void, std::string> HeadlessShell::restart() {
  // The program starts itself again once its shut-down steps are done (see main).
  restart_requested_ = true;
  exit(0);
  return {};
}

std::expected<void, std::string> HeadlessShell::open_url(std::string_view url) {
  return std::unexpected("no desktop to open " + std::string(url));
}

std::expected<std::optional<std::string>, std::string>
HeadlessShell::pick_directory(std::string_view, std::string_view) {
  return std::unexpected(std::string("no folder dialog without a desktop"));
}

int HeadlessShell::wait_for_exit() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return code_.has_value(); });
  return *code_;
}

} // namespace gridlune::app

/*
 * Records the events, window calls and exit code asked of a shell instead of acting on them. One
 * mutex guards all three, and the readers return copies, so a caller's snapshot does not change
 * under later calls.
 */
#include "gridlune/commands/shell.hpp"

namespace gridlune::commands {

void RecordingShell::emit(std::string_view name, std::string_view payload) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(name), std::string(payload)});
}

void RecordingShell::show_window(std::string_view label) {
  std::lock_guard lock(mu_);
  // Shows and hides share one list, which keeps their relative order: "show:main", then
  // "hide:main".
  window_calls_.push_back("show:" + std::string(label));
}

void RecordingShell::hide_window(std::string_view label) {
  std::lock_guard lock(mu_);
  window_calls_.push_back("hide:" + std::string(label));
}

void RecordingShell::exit(int code) {
  std::lock_guard lock(mu_);
  // Only noted, and the process runs on; a later call replaces the code.
  exit_code_ = code;
}

std::vector<RecordingShell::Event> RecordingShell::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> RecordingShell::window_calls() const {
  std::lock_guard lock(mu_);
  return window_calls_;
}

std::optional<int> RecordingShell::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

} // namespace gridlune::commands

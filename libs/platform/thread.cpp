/*
 * Starts named threads and keeps a name for each thread. Both spawning functions move the name and
 * the body into the new thread, which names itself before it runs the body through run_guarded. A
 * thread that the system cannot start is reported as error text instead of an exception.
 */
#include "gridlune/platform/thread.hpp"

#include <system_error>

#include "gridlune/platform/panic.hpp"
#include "os_thread_name.hpp"

namespace gridlune::platform {

namespace {

// Static initialisation runs on the main thread.
const std::thread::id main_thread_id = std::this_thread::get_id();

// Each thread has its own copy, empty until set_current_thread_name runs on that thread.
thread_local std::string thread_name;

} // namespace

void set_current_thread_name(std::string_view name) {
  thread_name.assign(name);
  detail::set_os_thread_name(name);
}

std::string current_thread_name() {
  // A name set on the main thread takes precedence over "main"; other unnamed threads get an empty
  // string.
  if (thread_name.empty() && std::this_thread::get_id() == main_thread_id)
    return "main";
  return thread_name;
}

std::expected<std::thread, std::string> spawn_thread(std::string name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      set_current_thread_name(name);
      (void)run_guarded(body);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::jthread, std::string> spawn_jthread(std::string name,
                                                       std::function<void(std::stop_token)> body) {
  try {
    return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
      set_current_thread_name(name);
      (void)run_guarded([&] { body(std::move(stop)); });
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

} // namespace gridlune::platform

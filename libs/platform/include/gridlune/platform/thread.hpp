#pragma once
// Named threads whose failures are reported (see panic.hpp).

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace gridlune::platform {

// Names the calling thread. The whole name is kept for the program's own reports; the system
// gets as much of it as it holds (15 bytes on Linux, cut at a character boundary).
void set_current_thread_name(std::string_view name);

// The name given to the calling thread by set_current_thread_name; "main" on the process's main
// thread when it was given none; empty for any other unnamed thread.
std::string current_thread_name();

// The cores this process may run on (its affinity, which a launcher such as taskset may have
// narrowed), at least 1: what a job that spreads its work over threads should count on, where
// std::thread::hardware_concurrency counts every core of the machine.
unsigned usable_cores() noexcept;

// Starts a thread named `name` that runs `body` under run_guarded: a failure escaping `body` is
// reported through the panic hook and ends this thread only. Fails with the system's text when
// no thread can be started.
std::expected<std::thread, std::string> spawn_thread(std::string name, std::function<void()> body);

// The same for a thread that is asked to stop through its stop token (std::jthread).
std::expected<std::jthread, std::string> spawn_jthread(std::string name,
                                                       std::function<void(std::stop_token)> body);

} // namespace gridlune::platform

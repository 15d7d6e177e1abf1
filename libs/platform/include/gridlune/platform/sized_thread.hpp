#pragma once
// Running one job on a thread with a chosen stack size and waiting for it.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace gridlune::platform {

// Runs `job` on a new thread whose stack is `stack_bytes` large and joins it. Fails with the
// system's text when the thread cannot be created; `job` then has not run.
std::expected<void, std::string> run_on_sized_thread(std::size_t stack_bytes,
                                                     const std::function<void()>& job);

} // namespace gridlune::platform

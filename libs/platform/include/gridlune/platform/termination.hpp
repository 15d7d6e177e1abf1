#pragma once
// The request of the system or the user to end the process (SIGTERM or SIGINT; the console's
// Ctrl+C, Ctrl+Break or close on Windows), delivered to the program as a callback.

#include <functional>

namespace gridlune::platform {

// Calls `on_request` (from a thread of its own) each time the process is asked to end. Install
// it before starting other threads: on POSIX systems the signals are blocked in the calling
// thread, and the threads it starts later inherit that.
void on_termination_request(std::function<void()> on_request);

} // namespace gridlune::platform

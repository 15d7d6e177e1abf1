#pragma once
// The request of the system or the user to end the process (SIGTERM or SIGINT; the console's
// Ctrl+C, Ctrl+Break or close on Windows), delivered to the program as a callback.

#include <functional>

namespace gridlune::platform {

// Calls `on_request` (from a thread of its own) each time the process is asked to end, whichever
// thread the system delivers the request to. Install it early, before work that a request
// should be able to end.
void on_termination_request(std::function<void()> on_request);

} // namespace gridlune::platform

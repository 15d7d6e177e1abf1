#pragma once
// Operating-system error texts in the program's one form: "<message> (os error N)".

#include <string>

namespace gridlune::platform {

// The system's message for error number `code`, followed by " (os error <code>)".
// On Linux `code` is an errno value; on Windows a GetLastError() value.
std::string os_error_text(int code);

// The calling thread's last OS error number (errno, or GetLastError() on Windows).
int last_os_error() noexcept;

}  // namespace gridlune::platform

#pragma once
// Operating-system error texts in the program's one form: "<message> (os error N)".

#include <string>
#include <system_error>

namespace gridlune::platform {

// The system's message for error number `code`, followed by " (os error <code>)".
// On Linux `code` is an errno value; on Windows a GetLastError() value.
std::string os_error_text(int code);

// The text of an error reported through the standard library (std::filesystem and the like) in
// the same form. On Windows the C runtime's errno values are mapped to the system's error
// numbers, so the text reads as the system's own.
std::string os_error_text(const std::error_code& ec);

// The calling thread's last OS error number (errno, or GetLastError() on Windows).
int last_os_error() noexcept;

} // namespace gridlune::platform

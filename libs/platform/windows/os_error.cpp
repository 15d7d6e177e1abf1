/*
 * Turns Windows error codes and std::error_code values into readable text that ends with the
 * number. Codes of the system category go straight to the system's message table. Others are taken
 * as errno values and translated to a Win32 error first, so both kinds read alike; those without a
 * counterpart keep their own message.
 */
#include "gridlune/platform/os_error.hpp"

#include <windows.h>

#include <cerrno>
#include <string>

#include "wide.hpp"

namespace gridlune::platform {

// Code 5 on an English system gives "Access is denied. (os error 5)". A code unknown to the system
// still gives a text, which names the code and the reason the lookup failed.
std::string os_error_text(int code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer, which is why it is freed with LocalFree below. Inserts such
  // as %1 stay in the text, since no arguments are passed to fill them.
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // Language 0: the user's language, as the rest of the system shows it.
  const DWORD n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0,
                                 reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string message;
  if (n == 0 || buf == nullptr) {
    const DWORD why = GetLastError();
    message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
              std::to_string(why) + ")";
  } else {
    std::wstring_view text(buf, n);
    // The system ends its messages with CR LF; the text itself is kept as given.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
      text.remove_suffix(1);
    message = windows::narrow(text);
  }
  if (buf != nullptr)
    LocalFree(buf);
  return message + " (os error " + std::to_string(code) + ")";
}

int last_os_error() noexcept {
  return static_cast<int>(GetLastError());
}

} // namespace gridlune::platform

namespace gridlune::platform {

namespace {

// The Win32 error behind a C runtime errno value, for the errors file operations report.
int win32_error_of_errno(int e) {
  switch (e) {
  case ENOENT:
    return ERROR_FILE_NOT_FOUND;
  case EACCES:
    return ERROR_ACCESS_DENIED;
  case EPERM:
    return ERROR_ACCESS_DENIED;
  case EISDIR:
    return ERROR_ACCESS_DENIED;
  case ENOTDIR:
    return ERROR_DIRECTORY;
  case EEXIST:
    return ERROR_ALREADY_EXISTS;
  case ENOTEMPTY:
    return ERROR_DIR_NOT_EMPTY;
  case ENOSPC:
    return ERROR_DISK_FULL;
  case ENAMETOOLONG:
    return ERROR_FILENAME_EXCED_RANGE;
  case EINVAL:
    return ERROR_INVALID_PARAMETER;
  case EBUSY:
    return ERROR_SHARING_VIOLATION;
  case EXDEV:
    return ERROR_NOT_SAME_DEVICE;
  case EROFS:
    return ERROR_WRITE_PROTECT;
  case ENOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  case EMFILE:
    return ERROR_TOO_MANY_OPEN_FILES;
  case EBADF:
    return ERROR_INVALID_HANDLE;
  case EIO:
    return ERROR_GEN_FAILURE;
  // 0 is ERROR_SUCCESS, which no case above returns, so it can stand for "no match".
  default:
    return 0;
  }
}

} // namespace

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category())
    return os_error_text(ec.value());
  // The number shown is then the Win32 one: EEXIST is 17 but is reported as 183,
  // ERROR_ALREADY_EXISTS.
  if (const int code = win32_error_of_errno(ec.value()); code != 0)
    return os_error_text(code);
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

} // namespace gridlune::platform

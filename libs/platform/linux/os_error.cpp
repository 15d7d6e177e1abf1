#include "gridlune/platform/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace gridlune::platform {

std::string os_error_text(int code) {
  char buf[256] = {};
  // GNU strerror_r returns the message pointer (which may or may not be buf).
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

int last_os_error() noexcept {
  return errno;
}

} // namespace gridlune::platform

namespace gridlune::platform {

// std::filesystem reports errno values under both categories on Linux.
std::string os_error_text(const std::error_code& ec) {
  return os_error_text(ec.value());
}

} // namespace gridlune::platform

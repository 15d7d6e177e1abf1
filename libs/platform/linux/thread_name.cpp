#include <pthread.h>

#include <string>

#include "../os_thread_name.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::platform::detail {

void set_os_thread_name(std::string_view name) noexcept {
  // The kernel keeps 15 bytes and a NUL; cut before a UTF-8 continuation byte.
  const std::size_t n = support::utf8_prefix_length(name, 15);
  try {
    const std::string cut(name.substr(0, n));
    pthread_setname_np(pthread_self(), cut.c_str());
  } catch (...) {
    // Naming is cosmetic; a thread without a system name is fine.
  }
}

} // namespace gridlune::platform::detail

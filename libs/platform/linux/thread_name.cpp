#include <pthread.h>
#include <sched.h>

#include <thread>

#include <string>

#include "../os_thread_name.hpp"
#include "gridlune/platform/thread.hpp"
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

namespace gridlune::platform {

unsigned usable_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0)
      return static_cast<unsigned>(count);
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

} // namespace gridlune::platform

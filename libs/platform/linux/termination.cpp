#include "gridlune/platform/termination.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace gridlune::platform {

void on_termination_request(std::function<void()> on_request) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, on_request = std::move(on_request)] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) == 0)
        on_request();
    }
  }).detach();
}

} // namespace gridlune::platform

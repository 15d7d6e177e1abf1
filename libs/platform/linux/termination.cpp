#include "gridlune/platform/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

namespace gridlune::platform {
namespace {

// The write end of the pipe the signal handler wakes the callback's thread through.
std::atomic<int> g_wake_fd{-1};

extern "C" void on_termination_signal(int) {
  const int saved = errno;
  const char byte = 1;
  if (const int fd = g_wake_fd.load(); fd >= 0)
    (void)!::write(fd, &byte, 1);
  errno = saved;
}

} // namespace

// A handler rather than sigwait: libraries may start threads before main (a web engine does),
// and a signal delivered to one of those would otherwise end the process at once.
void on_termination_request(std::function<void()> on_request) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return;
  (void)::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  g_wake_fd = fds[1];
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  std::thread([fd = fds[0], on_request = std::move(on_request)] {
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(fd, &byte, 1);
      if (n == 1)
        on_request();
      else if (n < 0 && errno == EINTR)
        continue;
      else
        return;
    }
  }).detach();
}

} // namespace gridlune::platform

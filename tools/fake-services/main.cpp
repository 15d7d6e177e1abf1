// gridlune-fake-services: the API service and the hub service on loopback ports, for tests and
// local runs.
//
//   gridlune-fake-services [--api-port N] [--hub-port N] [--instance TEXT] [--idle-exit SECONDS]
//
// Ports default to 8080 (API) and 8787 (hub); 0 takes any free port. Once both listen, the
// program prints "api-port N" and "hub-port N" on standard output. It serves 127.0.0.1 only and
// ends on SIGTERM or SIGINT, on POST /__fake/shutdown, or after --idle-exit seconds without a
// request.

#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "fake_services.hpp"

namespace {

bool parse_number(std::string_view text, long& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

int usage() {
  std::fputs("usage: gridlune-fake-services [--api-port N] [--hub-port N] [--instance TEXT] "
             "[--idle-exit SECONDS]\n",
             stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  long api_port = 8080, hub_port = 8787, idle_exit = 0;
  std::string instance;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc)
      return usage();
    const std::string_view value = argv[++i];
    long* number = arg == "--api-port"    ? &api_port
                   : arg == "--hub-port"  ? &hub_port
                   : arg == "--idle-exit" ? &idle_exit
                                          : nullptr;
    if (number != nullptr) {
      if (!parse_number(value, *number) || (number != &idle_exit && *number > 65535))
        return usage();
    } else if (arg == "--instance") {
      instance = value;
    } else {
      return usage();
    }
  }

  // The signals are taken by one thread, never by the server threads.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  gridlune::fake_services::FakeServices fake(instance);
  const auto ports = fake.bind(static_cast<int>(api_port), static_cast<int>(hub_port));
  if (!ports) {
    std::fprintf(stderr, "gridlune-fake-services: cannot listen on 127.0.0.1:%ld and :%ld\n",
                 api_port, hub_port);
    return 1;
  }
  std::printf("api-port %d\nhub-port %d\n", ports->first, ports->second);
  std::fflush(stdout);

  std::atomic<bool> done{false};
  std::thread signals([&] {
    const timespec tick{0, 200'000'000};
    while (!done.load()) {
      if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) {
        fake.stop();
        return;
      }
    }
  });
  fake.run(std::chrono::seconds(idle_exit));
  done = true;
  signals.join();
  return 0;
}

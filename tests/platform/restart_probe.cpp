// A program that restarts itself once through the platform's restart, for the restart test:
//   restart_probe OUT        opens a file without close-on-exec, then restarts as
//   restart_probe --second OUT FD   which writes "closed" or "open" (was FD still open?) to OUT.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gridlune/platform/self_update.hpp"

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--second") {
    const int fd = std::atoi(argv[3]);
    const bool open = ::fcntl(fd, F_GETFD) != -1; // before anything here opens a file
    std::ofstream(argv[2]) << (open ? "open" : "closed");
    return 0;
  }
  if (argc != 2)
    return 2;
  const int fd = ::open("/dev/null", O_RDONLY);
  auto exe = gridlune::platform::current_executable();
  if (!exe)
    return 3;
  auto r = gridlune::platform::restart_program(*exe, {"--second", argv[1], std::to_string(fd)});
  std::fprintf(stderr, "%s\n", r.error().c_str());
  return 4;
}

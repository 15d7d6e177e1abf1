// A program that replaces its own executable file, as an update does, then restarts through the
// program's restart, for the restart test:
//   app_restart_probe OUT      copies its file over itself (a new file under the same name),
//                              then restarts with "--second OUT --autostart" as
//   app_restart_probe --second OUT   which writes the file it runs from ("/proc/self/exe").
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gridlune/app/restart.hpp"

namespace {

std::string running_image() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  buf.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return buf;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--second") {
    std::ofstream out(argv[2]);
    out << running_image() << '\n' << argc - 3;
    return 0;
  }
  if (argc != 2)
    return 2;
  const std::filesystem::path self = running_image();
  const std::filesystem::path next = self.string() + ".new";
  std::error_code ec;
  std::filesystem::copy_file(self, next, ec);
  if (ec)
    return 3;
  std::filesystem::rename(next, self, ec);
  if (ec)
    return 3;
  const std::vector<std::string> args{"--second", argv[1], "--autostart"};
  auto r = gridlune::app::restart_program(argv[0], args);
  std::fprintf(stderr, "%s\n", r.error().c_str());
  return 4;
}

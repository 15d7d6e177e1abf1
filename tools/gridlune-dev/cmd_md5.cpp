// md5 FILE: the file's MD5 as a JSON string (a quick cross-check for cut parts).
#include <cstdio>

#include "command.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/md5.hpp"

namespace gridlune::dev {
namespace {

int run_md5(const std::vector<std::string>& args) {
  if (args.size() != 1)
    return usage_error("md5 FILE");
  auto bytes = platform::read_whole_file(args[0]);
  if (!bytes)
    return file_error(args[0], bytes.error());
  std::printf("\"%s\"\n", platform::md5_hex(*bytes).c_str());
  return 0;
}

const Registrar reg("md5", "md5 FILE", run_md5);

} // namespace
} // namespace gridlune::dev

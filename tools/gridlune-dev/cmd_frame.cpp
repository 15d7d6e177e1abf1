// frame FILE N: the frame set of frame N (every named value of that frame) as one JSON object,
// keys in byte order, each value in the type it was read as.
#include <charconv>
#include <cstdio>
#include <map>
#include <string>

#include "command.hpp"
#include "format_ibt/ibt_file.hpp"
#include "format_ibt/values.hpp"
#include "ibt_json.hpp"

namespace gridlune::dev {
namespace {

int run_frame(const std::vector<std::string>& args) {
  if (args.size() != 2)
    return usage_error("frame FILE N");
  std::uint64_t n = 0;
  const auto& a = args[1];
  const auto r = std::from_chars(a.data(), a.data() + a.size(), n);
  if (r.ec != std::errc() || r.ptr != a.data() + a.size())
    return usage_error("frame FILE N");
  auto f = format_ibt::parse_ibt_file(args[0]);
  if (!f)
    return file_error(args[0], f.error());
  auto set = format_ibt::frame_values(*f, n);
  if (!set) {
    std::fprintf(stderr, "%s\n", set.error().c_str());
    return 1;
  }
  const std::map<std::string, format_ibt::IbtValue> sorted(set->begin(), set->end());
  std::string o = "{";
  for (const auto& [name, value] : sorted) {
    if (o.size() > 1)
      o += ',';
    o += json_string(name) + ":" + json_value(value);
  }
  o += "}";
  std::printf("%s\n", o.c_str());
  return 0;
}

const Registrar reg("frame", "frame FILE N", run_frame);

} // namespace
} // namespace gridlune::dev

// convert IBT LD: converts the recording into an LD file with its LDX sidecar and prints the
// conversion summary as JSON.
#include <cstdio>

#include "command.hpp"
#include "format_ld/convert.hpp"
#include "gridlune/records/chart.hpp"

namespace gridlune::dev {
namespace {

int run_convert(const std::vector<std::string>& args) {
  if (args.size() != 2)
    return usage_error("convert IBT LD");
  const auto result = format_ld::convert_ibt_to_ld(args[0], args[1]);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  const auto json = result->to_json();
  if (!json) {
    std::fprintf(stderr, "%s\n", json.error().c_str());
    return 1;
  }
  std::printf("%s\n", json->c_str());
  return 0;
}

const Registrar reg("convert", "convert IBT LD", run_convert);

} // namespace
} // namespace gridlune::dev

// laps FILE: the lap scan of the file (its IbtSplit) as JSON.
#include "command.hpp"
#include "format_ibt/lap_scan.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/records/lap_split.hpp"
#include "view_args.hpp"

namespace gridlune::dev {
namespace {

int run_laps(const std::vector<std::string>& args) {
  if (args.size() != 1)
    return usage_error("laps FILE");
  auto split = format_ibt::scan_laps(platform::path_from_text(args[0]));
  if (!split)
    return file_error(args[0], split.error());
  return print_json(records::to_json(*split));
}

const Registrar reg("laps", "laps FILE", run_laps);

} // namespace
} // namespace gridlune::dev

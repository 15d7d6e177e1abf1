// series FILE LAP CHANNEL [UNIT]: one channel of a lap (LAP is a lapNumber of `view`) as the
// ChartSeries JSON.
#include "command.hpp"
#include "gridlune/core/ibt/charts.hpp"
#include "view_args.hpp"

namespace gridlune::dev {
namespace {

int run_series(const std::vector<std::string>& args) {
  if (args.size() != 3 && args.size() != 4)
    return usage_error("series FILE LAP CHANNEL [UNIT]");
  core::ibt::IbtViewCache cache;
  std::string error;
  const auto fl = file_and_lap(cache, args[0], args[1], error);
  if (!fl)
    return fail(error);
  auto s = core::ibt::build_channel_series(cache, fl->file, fl->lap, args[2],
                                           args.size() == 4 ? args[3] : std::string());
  if (!s)
    return fail(s.error());
  return print_json(s->to_json());
}

const Registrar reg("series", "series FILE LAP CHANNEL [UNIT]", run_series);

} // namespace
} // namespace gridlune::dev

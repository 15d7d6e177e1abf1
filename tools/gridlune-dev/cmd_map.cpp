// map FILE LAP: the GPS trace of a lap as ChartSeries JSON.
#include "command.hpp"
#include "gridlune/core/ibt/charts.hpp"
#include "view_args.hpp"

namespace gridlune::dev {
namespace {

int run_map(const std::vector<std::string>& args) {
  if (args.size() != 2)
    return usage_error("map FILE LAP");
  core::ibt::IbtViewCache cache;
  std::string error;
  const auto fl = file_and_lap(cache, args[0], args[1], error);
  if (!fl)
    return fail(error);
  auto s = core::ibt::build_track_map(cache, fl->file, fl->lap);
  if (!s)
    return fail(s.error());
  return print_json(s->to_json());
}

const Registrar reg("map", "map FILE LAP", run_map);

} // namespace
} // namespace gridlune::dev

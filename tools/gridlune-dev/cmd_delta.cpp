// delta FILE LAP MAINFILE MAINLAP: the time delta of a lap against a main lap as ChartSeries JSON.
#include "command.hpp"
#include "gridlune/core/ibt/charts.hpp"
#include "view_args.hpp"

namespace gridlune::dev {
namespace {

int run_delta(const std::vector<std::string>& args) {
  if (args.size() != 4)
    return usage_error("delta FILE LAP MAINFILE MAINLAP");
  core::ibt::IbtViewCache cache;
  std::string error;
  const auto fl = file_and_lap(cache, args[0], args[1], error);
  if (!fl)
    return fail(error);
  const auto main = file_and_lap(cache, args[2], args[3], error);
  if (!main)
    return fail(error);
  auto s = core::ibt::build_delta_series(cache, fl->file, fl->lap, main->file, main->lap);
  if (!s)
    return fail(s.error());
  return print_json(s->to_json());
}

const Registrar reg("delta", "delta FILE LAP MAINFILE MAINLAP", run_delta);

} // namespace
} // namespace gridlune::dev

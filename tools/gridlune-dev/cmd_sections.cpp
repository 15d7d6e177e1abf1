// sections FILE LAP: the turns and straights of a lap as a JSON array of TrackSection.
#include "command.hpp"
#include "gridlune/core/ibt/charts.hpp"
#include "view_args.hpp"

namespace gridlune::dev {
namespace {

int run_sections(const std::vector<std::string>& args) {
  if (args.size() != 2)
    return usage_error("sections FILE LAP");
  core::ibt::IbtViewCache cache;
  std::string error;
  const auto fl = file_and_lap(cache, args[0], args[1], error);
  if (!fl)
    return fail(error);
  auto s = core::ibt::detect_track_sections(cache, fl->file, fl->lap);
  if (!s)
    return fail(s.error());
  std::printf("%s\n", records::TrackSection::list_to_json(*s).c_str());
  return 0;
}

const Registrar reg("sections", "sections FILE LAP", run_sections);

} // namespace
} // namespace gridlune::dev

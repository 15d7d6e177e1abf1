// view FILE: the file's TelemetryFileInfo (file fields and laps from the lap scan) as JSON.
#include "command.hpp"
#include "view_args.hpp"

namespace gridlune::dev {
namespace {

int run_view(const std::vector<std::string>& args) {
  if (args.size() != 1)
    return usage_error("view FILE");
  core::ibt::IbtViewCache cache;
  auto info = core::ibt::build_file_info(cache, args[0]);
  if (!info)
    return file_error(args[0], info.error());
  return print_json(info->to_json());
}

const Registrar reg("view", "view FILE", run_view);

} // namespace
} // namespace gridlune::dev

// list DIR: the IBT files of a telemetry folder, newest first, as a JSON array of path texts
// (a leading "~" stands for the user's profile folder).
#include <cstdio>

#include "command.hpp"
#include "gridlune/core/ibt/telemetry_listing.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::dev {
namespace {

int run_list(const std::vector<std::string>& args) {
  if (args.size() != 1)
    return usage_error("list DIR");
  auto files = core::ibt::list_ibt_files(args[0]);
  if (!files) {
    std::fprintf(stderr, "%s\n", files.error().c_str());
    return 1;
  }
  records::Writer w;
  w.begin_array();
  for (const auto& f : *files)
    w.string(f);
  w.end_array();
  std::printf("%s\n", w.text().c_str());
  return 0;
}

const Registrar reg("list", "list DIR", run_list);

} // namespace
} // namespace gridlune::dev

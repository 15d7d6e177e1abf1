// cut FILE PART_INDEX OUT: cuts one part of the lap scan (checking its MD5), writes it to OUT and
// prints its MD5 as a JSON string.
#include <string_view>

#include "command.hpp"
#include "format_ibt/lap_scan.hpp"
#include "format_ibt/part_cutter.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "view_args.hpp"

namespace gridlune::dev {
namespace {

int run_cut(const std::vector<std::string>& args) {
  if (args.size() != 3)
    return usage_error("cut FILE PART_INDEX OUT");
  const auto index = parse_int<std::uint64_t>(args[1]);
  if (!index)
    return usage_error("cut FILE PART_INDEX OUT");
  auto split = format_ibt::scan_laps(platform::path_from_text(args[0]));
  if (!split)
    return file_error(args[0], split.error());
  const records::LapPart* part = nullptr;
  for (const auto& p : split->parts) {
    if (p.part_index == *index)
      part = &p;
  }
  if (!part)
    return fail("no part " + args[1] + " in " + args[0]);
  // Like the LD export: never over the source, and through a temporary file, so that a failed
  // write leaves an earlier OUT whole.
  if (platform::same_file(platform::path_from_text(args[2]), platform::path_from_text(args[0])))
    return fail("refusing to overwrite the source recording: " + args[2]);
  auto bytes = format_ibt::extract_part_verified(platform::path_from_text(args[0]), *part);
  if (!bytes)
    return file_error(args[0], bytes.error());
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = platform::write_file_replacing(platform::path_from_text(args[2]), data);
      !written)
    return file_error(args[2], written.error());
  std::printf("\"%s\"\n", platform::md5_hex(*bytes).c_str());
  return 0;
}

const Registrar reg("cut", "cut FILE PART_INDEX OUT", run_cut);

} // namespace
} // namespace gridlune::dev

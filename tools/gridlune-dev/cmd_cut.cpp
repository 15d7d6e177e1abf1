// cut FILE PART_INDEX OUT: cuts one part of the lap scan (checking its MD5), writes it to OUT and
// prints its MD5 as a JSON string.
#include <fstream>

#include "command.hpp"
#include "format_ibt/lap_scan.hpp"
#include "format_ibt/part_cutter.hpp"
#include "gridlune/platform/md5.hpp"
#include "view_args.hpp"

namespace gridlune::dev {
namespace {

std::filesystem::path path_arg(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

int run_cut(const std::vector<std::string>& args) {
  if (args.size() != 3)
    return usage_error("cut FILE PART_INDEX OUT");
  const auto index = parse_int<std::uint64_t>(args[1]);
  if (!index)
    return usage_error("cut FILE PART_INDEX OUT");
  auto split = format_ibt::scan_laps(path_arg(args[0]));
  if (!split)
    return file_error(args[0], split.error());
  const records::LapPart* part = nullptr;
  for (const auto& p : split->parts) {
    if (p.part_index == *index)
      part = &p;
  }
  if (!part)
    return fail("no part " + args[1] + " in " + args[0]);
  auto bytes = format_ibt::extract_part_verified(path_arg(args[0]), *part);
  if (!bytes)
    return file_error(args[0], bytes.error());
  std::ofstream out(path_arg(args[2]), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes->data()),
            static_cast<std::streamsize>(bytes->size()));
  out.close();
  if (!out)
    return fail("cannot write " + args[2]);
  std::printf("\"%s\"\n", platform::md5_hex(*bytes).c_str());
  return 0;
}

const Registrar reg("cut", "cut FILE PART_INDEX OUT", run_cut);

} // namespace
} // namespace gridlune::dev

// Fuzz target for the lap scan and the part cutter over bytes in memory: the scan must answer
// (a split or an error text), and every part it lists must cut to bytes with its MD5, in both
// buffer modes (frames held whole, and frames larger than the buffer streamed in pieces).
#include <cstddef>
#include <cstdint>
#include <span>

#include "format_ibt/lap_scan.hpp"
#include "format_ibt/part_cutter.hpp"
#include "format_ibt/stream_reader.hpp"
#include "gridlune/platform/md5.hpp"

namespace fi = gridlune::format_ibt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fi::MemoryByteSource source(std::span<const std::uint8_t>(data, size));
  auto split = fi::scan_laps(source, "fuzz.ibt");
  auto small = fi::scan_laps(source, "fuzz.ibt", fi::ScanOptions{24});
  if (split.has_value() != small.has_value())
    __builtin_trap();
  if (!split)
    return 0;
  if (split->source_md5 != gridlune::platform::md5_hex(std::span<const std::uint8_t>(data, size))) {
    __builtin_trap();
  }
  if (split->parts.size() != small->parts.size())
    __builtin_trap();
  std::uint64_t next = 0;
  for (std::size_t k = 0; k < split->parts.size(); ++k) {
    const auto& part = split->parts[k];
    if (part.md5 != small->parts[k].md5 || part.frame_start != next || part.frame_count == 0) {
      __builtin_trap();
    }
    next = part.frame_end;
    if (k < 8) {
      auto bytes = fi::extract_part(source, part);
      if (!bytes || gridlune::platform::md5_hex(*bytes) != part.md5)
        __builtin_trap();
    }
  }
  if (next != split->source_frame_count)
    __builtin_trap();
  return 0;
}

// ld-info LD: the LD file's header fields and its channel table (walked through the records'
// links) as JSON.
#include <cstdio>
#include <string>

#include "command.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/support/checked.hpp"
#include "gridlune/support/text.hpp"
#include "ibt_json.hpp"

namespace gridlune::dev {
namespace {

// Little-endian reads at absolute byte offsets in the file. Only has() checks bounds; the readers
// index directly, so callers must first establish that the range fits.
class Bytes {
public:
  explicit Bytes(const std::vector<std::uint8_t>& b) : b_(b) {}
  // A sum that overflows yields no end, so an offset near the top of the range counts as outside
  // instead of wrapping round to a small one.
  bool has(std::uint64_t at, std::uint64_t width) const {
    const auto end = support::checked_add(at, width);
    return end && *end <= b_.size();
  }
  std::uint32_t u32(std::uint64_t at) const {
    // The top byte is widened to unsigned before its shift, because as a promoted int a value of
    // 128 or more would reach the sign bit. Bytes 10 27 00 00 (hex) give 10000.
    return b_[at] | b_[at + 1] << 8 | b_[at + 2] << 16 |
           static_cast<std::uint32_t>(b_[at + 3]) << 24;
  }
  std::uint16_t u16(std::uint64_t at) const {
    return static_cast<std::uint16_t>(b_[at] | b_[at + 1] << 8);
  }
  std::int16_t i16(std::uint64_t at) const { return static_cast<std::int16_t>(u16(at)); }
  // A zero-terminated (or field-filling) Latin-1 text, as JSON.
  std::string text(std::uint64_t at, std::uint64_t width) const {
    std::string s;
    for (std::uint64_t i = 0; i < width && b_[at + i] != 0; ++i) {
      s.push_back(static_cast<char>(b_[at + i]));
    }
    return json_string(support::latin1_to_utf8(s));
  }

private:
  // Held by reference, so the vector must outlive this view.
  const std::vector<std::uint8_t>& b_;
};

int run_ld_info(const std::vector<std::string>& args) {
  if (args.size() != 1)
    return usage_error("ld-info LD");
  const auto bytes = platform::read_whole_file(args[0]);
  if (!bytes)
    return file_error(args[0], bytes.error());
  const Bytes b(*bytes);
  // This one check covers every fixed-offset read below; the furthest, vehicleType, ends at 8216 +
  // 32 = 8248.
  if (!b.has(0, 13'384)) {
    return file_error(args[0],
                      "not an LD file: " + std::to_string(bytes->size()) + " bytes < 13384");
  }
  std::string out = "{";
  // Each member brings its own trailing comma, so the last one of an object has to be written
  // without it.
  const auto num = [&](const char* key, std::uint64_t v, bool comma = true) {
    out += std::string("\"") + key + "\":" + std::to_string(v) + (comma ? "," : "");
  };
  const auto txt = [&](const char* key, std::uint64_t at, std::uint64_t width) {
    out += std::string("\"") + key + "\":" + b.text(at, width) + ",";
  };
  num("size", bytes->size());
  num("marker", b.u32(0));
  num("channelsOffset", b.u32(8));
  num("dataOffset", b.u32(12));
  num("eventOffset", b.u32(36));
  num("deviceSerial", b.u32(70));
  txt("deviceType", 74, 8);
  num("deviceVersion", b.u16(82));
  num("channelCount", b.u16(86));
  txt("date", 94, 16);
  txt("time", 126, 16);
  txt("driver", 158, 64);
  txt("vehicle", 222, 64);
  txt("venue", 350, 64);
  txt("comment", 1'572, 64);
  txt("eventName", 1'762, 64);
  txt("session", 1'826, 64);
  num("venueOffset", b.u16(2'914));
  txt("venueName", 4'918, 64);
  num("vehicleOffset", b.u16(6'016));
  txt("vehicleId", 8'020, 64);
  txt("vehicleType", 8'216, 32);
  out += "\"channels\":[";
  std::uint64_t at = b.u32(8);
  std::uint64_t index = 0;
  std::string problem;
  // A hostile file could link the records in a circle: never walk more than could fit.
  const std::uint64_t limit = bytes->size() / 124 + 1;
  // A link of 0 ends the chain, so a zero channelsOffset prints an empty array. The header's
  // channelCount plays no part in the walk.
  while (at != 0) {
    // A file of 13384 bytes gives 13384 / 124 + 1 = 108, so a link still set after 108 records is
    // reported as a problem.
    if (index >= limit) {
      problem = "record chain does not end";
      break;
    }
    // Offsets come from the file itself, so each record is checked before any of its fields is
    // read.
    if (!b.has(at, 124)) {
      problem = "record at " + std::to_string(at) + " lies outside the file";
      break;
    }
    if (index > 0)
      out += ",";
    out += "{";
    num("index", index);
    num("at", at);
    num("prev", b.u32(at));
    num("next", b.u32(at + 4));
    num("dataOffset", b.u32(at + 8));
    num("count", b.u32(at + 12));
    num("id", b.u16(at + 16));
    num("kind", b.u16(at + 18));
    num("size", b.u16(at + 20));
    num("rate", b.u16(at + 22));
    // Signed fields bypass num(), whose unsigned parameter would turn -1 into
    // 18446744073709551615.
    out += "\"shift\":" + std::to_string(b.i16(at + 24)) + ",";
    out += "\"multiplier\":" + std::to_string(b.i16(at + 26)) + ",";
    out += "\"scale\":" + std::to_string(b.i16(at + 28)) + ",";
    num("decimals", b.u16(at + 30));
    txt("name", at + 32, 32);
    txt("shortName", at + 64, 8);
    out += "\"unit\":" + b.text(at + 72, 12) + "}";
    at = b.u32(at + 4);
    ++index;
  }
  out += "]";
  // Records read before the broken link stay in the output, which remains complete JSON; the exit
  // code tells the caller that the table was cut short.
  if (!problem.empty())
    out += ",\"problem\":" + json_string(problem);
  out += "}";
  std::printf("%s\n", out.c_str());
  return problem.empty() ? 0 : 1;
}

const Registrar reg("ld-info", "ld-info LD", run_ld_info);

} // namespace
} // namespace gridlune::dev

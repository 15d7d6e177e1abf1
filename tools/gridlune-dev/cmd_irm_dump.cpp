// irm-dump FILE: an IRM segment's header, variable table and a record summary (count, first
// and last tick and sequence number, the first record's values) as one JSON object. A segment
// with no record, or one that ends inside a record, is described as such ("headerOnly",
// "truncated"); a file that is no segment is an error.
#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "format_irm/reader.hpp"
#include "gridlune/platform/file.hpp"
#include "ibt_json.hpp"
#include "irsdk/frame.hpp"

namespace gridlune::dev {
namespace {

// Loads the whole segment, decodes the header, then walks the records with a cursor that starts
// where the header ends. The walk keeps a count and the first and last record, and the output is
// put together around them. The header's variables are written as JSON and, in the same loop,
// turned into SDK headers, which later decode the first record's payload. An unreadable file or
// header ends the command, but a record that cannot be read only sets a flag, and what came before
// it is still reported.
constexpr const char* kUsage = "irm-dump FILE";

// Picks the JSON form by the type the variant holds. An int8_t is widened to int so that it is
// written as a number: 65 gives 65, not the letter A.
std::string value_json(const irsdk::VarValue& v) {
  return std::visit(
      [](auto x) -> std::string {
        if constexpr (std::is_same_v<decltype(x), bool>)
          return x ? "true" : "false";
        else if constexpr (std::is_same_v<decltype(x), std::int8_t>)
          return std::to_string(static_cast<int>(x));
        else
          return json_number(x);
      },
      v);
}

int run_irm_dump(const std::vector<std::string>& args) {
  if (args.size() != 1)
    return usage_error(kUsage);
  const auto bytes = platform::read_whole_file(args[0]);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 1;
  }
  const auto header = format_irm::read_irm_header(*bytes);
  if (!header) {
    std::fprintf(stderr, "%s\n", header.error().to_string().c_str());
    return 1;
  }
  const auto& layout = header->layout;
  std::string o =
      "{\"file\":" + json_string(args[0]) + ",\"size\":" + std::to_string(bytes->size()) +
      ",\"formatVersion\":" + std::to_string(header->format_version) +
      ",\"headerLen\":" + std::to_string(header->header_len) +
      ",\"ver\":" + std::to_string(layout.ver) +
      ",\"tickRate\":" + std::to_string(layout.tick_rate) +
      ",\"varCount\":" + std::to_string(layout.var_headers.size()) +
      ",\"sessionInfoLen\":" + std::to_string(layout.session_info.size()) + ",\"vars\":[";
  // Filled in header order, so index i means the same variable here and in the value loop below.
  std::vector<irsdk::IrsdkVarHeader> sdk_vars;
  for (std::size_t i = 0; i < layout.var_headers.size(); ++i) {
    const auto& v = layout.var_headers[i];
    if (i > 0)
      o += ',';
    o += "{\"name\":" + json_string(v.name) + ",\"desc\":" + json_string(v.desc) +
         ",\"unit\":" + json_string(v.unit) + ",\"type\":" + std::to_string(v.type) +
         ",\"offset\":" + std::to_string(v.offset) + ",\"count\":" + std::to_string(v.count) +
         ",\"countAsTime\":" + (v.count_as_time ? "true" : "false") + "}";
    sdk_vars.push_back(irsdk::IrsdkVarHeader::make(
        v.name, static_cast<std::int32_t>(v.type), static_cast<std::int32_t>(v.offset),
        static_cast<std::int32_t>(v.count), v.desc, v.unit, v.count_as_time));
  }
  o += "]";

  format_irm::IrmRecordCursor cursor(*bytes, header->header_len);
  std::uint64_t count = 0;
  std::optional<format_irm::IrmRecordView> first;
  format_irm::IrmRecordView last;
  bool truncated = false;
  for (;;) {
    const auto r = cursor.next();
    // Each step has three outcomes: an error means the data could not be read as a record, an
    // empty result is the normal end, and anything else is a record.
    if (!r) {
      truncated = true;
      break;
    }
    if (!*r)
      break;
    // Set once, while last is overwritten on each pass; with a single record both hold that
    // record.
    if (!first)
      first = **r;
    last = **r;
    ++count;
  }
  o += ",\"records\":{\"count\":" + std::to_string(count);
  // first is set exactly when count is above zero, so last holds a real record here. Without
  // records the object has only its count.
  if (first) {
    o += ",\"firstSeq\":" + std::to_string(first->seq) +
         ",\"lastSeq\":" + std::to_string(last.seq) +
         ",\"firstTick\":" + std::to_string(first->tick) +
         ",\"lastTick\":" + std::to_string(last.tick) +
         ",\"firstWallMs\":" + std::to_string(first->wall_ms) +
         ",\"lastWallMs\":" + std::to_string(last.wall_ms);
  }
  // A file that breaks off inside its very first record also has a count of 0, but it is reported
  // as truncated and not as headerOnly.
  o += "},\"headerOnly\":" + std::string(count == 0 && !truncated ? "true" : "false") +
       ",\"truncated\":" + (truncated ? "true" : "false") +
       ",\"trailingBytes\":" + std::to_string(bytes->size() - cursor.offset()) +
       ",\"firstRecord\":";
  if (!first) {
    o += "null";
  } else {
    const irsdk::VarList vars(std::move(sdk_vars));
    // The view holds the address of vars, so vars must live as long as the view is used.
    const irsdk::FrameView view{first->payload, &vars};
    o += "{\"seq\":" + std::to_string(first->seq) +
         ",\"wallMs\":" + std::to_string(first->wall_ms) +
         ",\"tick\":" + std::to_string(first->tick) +
         ",\"payloadLen\":" + std::to_string(first->payload.size()) + ",\"values\":{";
    for (std::size_t i = 0; i < vars.size(); ++i) {
      if (i > 0)
        o += ',';
      o += json_string(vars[i].name()) + ":";
      const std::int32_t n = vars[i].count;
      // The brackets follow the declared count, not the number of entries listed: a variable
      // declared with 6 entries stays an array even if fewer can be printed.
      if (n != 1)
        o += '[';
      // Never more entries than the record holds, whatever count the header claims.
      const std::int64_t listed = irsdk::listed_entries(view, i);
      for (std::int64_t e = 0; e < listed; ++e) {
        if (e > 0)
          o += ',';
        const auto v = irsdk::get_value_at(view, i, static_cast<std::uint32_t>(e));
        // An entry that cannot be decoded becomes null, so the entries after it keep their
        // positions.
        o += v ? value_json(*v) : "null";
      }
      if (n != 1)
        o += ']';
    }
    o += "}}";
  }
  o += "}";
  std::printf("%s\n", o.c_str());
  return 0;
}

const Registrar reg("irm-dump", kUsage, run_irm_dump);

} // namespace
} // namespace gridlune::dev

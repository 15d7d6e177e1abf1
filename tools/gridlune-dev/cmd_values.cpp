// values FILE CHANNEL: the channel's value in every frame, one per line, as read by value_at.
// CHANNEL[i] reads element i of an array channel. An absent or non-finite value prints null.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "command.hpp"
#include "format_ibt/ibt_file.hpp"
#include "format_ibt/stream_reader.hpp"
#include "format_ibt/values.hpp"
#include "ibt_json.hpp"

namespace gridlune::dev {
namespace {

// "Name[3]" → {"Name", 3}; a plain name → {name, none}.
std::pair<std::string, std::optional<std::int64_t>> split_element(const std::string& arg) {
  // Four characters is the shortest element form, as in "a[0]".
  if (arg.size() < 4 || arg.back() != ']')
    return {arg, std::nullopt};
  const auto open = arg.rfind('[');
  if (open == std::string::npos || open == 0)
    return {arg, std::nullopt};
  std::int64_t k = 0;
  const char* first = arg.data() + open + 1;
  const char* last = arg.data() + arg.size() - 1;
  const auto r = std::from_chars(first, last, k);
  // The digits must fill the brackets exactly. "Name[3x]" or "Name[-1]" is returned whole and then
  // looked up as a plain channel name.
  if (r.ec != std::errc() || r.ptr != last || k < 0)
    return {arg, std::nullopt};
  return {arg.substr(0, open), k};
}

int run_values(const std::vector<std::string>& args) {
  if (args.size() != 2)
    return usage_error("values FILE CHANNEL");
  auto f = format_ibt::parse_ibt_file(args[0]);
  if (!f)
    return file_error(args[0], f.error());
  const auto [name, element] = split_element(args[1]);
  const format_ibt::IbtVar* var = f->find_var(name);
  if (var == nullptr) {
    std::fprintf(stderr, "unknown channel: %s\n", name.c_str());
    return 1;
  }
  // split_element has already refused negative indexes, so only the upper end is tested: a count
  // of 6 accepts 0 to 5.
  if (element && *element >= var->count) {
    std::fprintf(stderr, "element %lld out of range (count %d)\n", static_cast<long long>(*element),
                 var->count);
    return 1;
  }
  std::string out;
  for (std::uint64_t frame = 0; frame < f->frame_count; ++frame) {
    std::optional<double> v;
    if (element) {
      const std::int64_t width = format_ibt::ibt_type_width(var->type);
      // An unknown type, or an element that does not fit in the frame, leaves v empty and prints
      // null, so the output still has one line per frame.
      if (format_ibt::ibt_type_known(var->type) &&
          format_ibt::element_readable(var->offset, var->type, *element, f->bufLen)) {
        // Frames lie back to back: with a bufLen of 100, frame 2 starts at byte 200.
        const auto record = std::span(f->frame_data)
                                .subspan(frame * static_cast<std::uint64_t>(f->bufLen),
                                         static_cast<std::size_t>(f->bufLen));
        // Elements are packed by type width, so element 3 of a 4-byte type at offset 40 is read at
        // 40 + 3 * 4 = 52.
        v = format_ibt::read_typed_value(record, var->offset + *element * width, var->type);
      }
    } else {
      v = format_ibt::value_at(*f, frame, name);
    }
    out += v ? json_number(*v) : "null";
    out += '\n';
    // Text goes out in pieces of a little over 64 KiB, which keeps memory use flat on long
    // recordings; the write after the loop sends the remainder.
    if (out.size() > (1u << 16)) {
      std::fputs(out.c_str(), stdout);
      out.clear();
    }
  }
  std::fputs(out.c_str(), stdout);
  return 0;
}

const Registrar reg("values", "values FILE CHANNEL|CHANNEL[i]", run_values);

} // namespace
} // namespace gridlune::dev

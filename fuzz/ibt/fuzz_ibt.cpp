// Fuzz target for the IBT reader: the whole-file parser, the session-info reader, frame value
// reads (single values, frame sets and the frame view) and the streaming header reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "format_ibt/ibt_file.hpp"
#include "format_ibt/session_info.hpp"
#include "format_ibt/stream_reader.hpp"
#include "format_ibt/units.hpp"
#include "format_ibt/values.hpp"

namespace fi = gridlune::format_ibt;

namespace {

// Reads a parsed file in each way the reader offers and traps where a promise between them is
// broken. The volatile sink keeps the compiler from dropping reads whose values are not otherwise
// used.
void exercise_file(const fi::IbtFile& f) {
  // The sign is tested first, because a negative bufLen would turn into a huge unsigned number in
  // the product.
  if (f.bufLen > 0 && f.frame_data.size() != f.frame_count * static_cast<std::uint64_t>(f.bufLen)) {
    __builtin_trap();
  }
  // Without the zero case, an empty file would wrap around to the largest frame number.
  const std::uint64_t last = f.frame_count == 0 ? 0 : f.frame_count - 1;
  volatile double sink = 0;
  for (const auto& v : f.vars) {
    if (auto x = fi::value_at(f, 0, v.name))
      sink = sink + *x;
    if (auto x = fi::value_at(f, last, v.name))
      sink = sink + *x;
  }
  // A few frames through both frame-set paths; they must agree.
  fi::FrameView view(f);
  // Four frames at most, so that an input with many frames stays quick to run.
  for (std::uint64_t frame = 0; frame < f.frame_count && frame < 4; ++frame) {
    auto set = fi::frame_values(f, frame);
    if (!set || !view.seek(frame))
      __builtin_trap();
    const auto map = view.to_map();
    if (map.size() != set->size())
      __builtin_trap();
    for (const auto& [name, value] : *set) {
      sink = sink + fi::frame_value_as_f64(*set, name) + fi::frame_value_as_i32(view, name);
      (void)value;
    }
  }
  // One past the last frame: either answer is accepted, as long as the call returns.
  if (!fi::frame_values(f, f.frame_count))
    sink = sink + 1;
  for (const auto& v : f.vars) {
    const float values[2] = {1.0f, -40.0f};
    sink = sink + fi::convert_units(v.name, values, v.unit)[0];
  }
  (void)sink;
}

} // namespace

// Hands the same bytes to each reader in turn, whether or not the one before accepted them.
// Refusing an input is a normal result; only a crash or a trap counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto f = fi::parse_ibt_bytes(bytes))
    exercise_file(*f);

  // The same bytes as a session-info text, and through the line readers.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto info = fi::parse_session_info_text(text);
  volatile double sink = info.TrackAirTemp + static_cast<double>(info.setup_entries.size());
  // With no newline, find gives npos and substr takes the whole text.
  const std::string_view first_line = text.substr(0, text.find('\n'));
  sink = sink + fi::first_number(first_line) + fi::line_value_i32(first_line) +
         static_cast<double>(fi::line_value_i64(first_line));
  (void)sink;

  const fi::MemoryByteSource source(bytes);
  if (auto h = fi::read_ibt_header_streaming(source)) {
    // An accepted header must describe at least one frame and fit in the input: data starting at
    // 100 with 3 frames of 50 bytes needs 250 bytes. The bufLen test comes before the cast for the
    // same reason as in exercise_file.
    if (h->frameCount == 0 || h->bufLen <= 0 ||
        h->dataStart + h->frameCount * static_cast<std::uint64_t>(h->bufLen) > size) {
      __builtin_trap();
    }
    // Channel offsets and types come from the input, so the first and last frames are read through
    // them just to see that the calls survive.
    for (const auto& [name, ch] : h->channels) {
      (void)name;
      (void)fi::value_at_frame(source, *h, 0, ch.offset, ch.type);
      (void)fi::value_at_last_frame(source, *h, ch.offset, ch.type);
    }
  }
  return 0;
}

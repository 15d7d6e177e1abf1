/*
 * Makes a recording of a chosen length by replaying the frames of a real one back and forth. The
 * source is read whole and its header checked before its offsets are used; then the head is copied
 * with a new frame count, the frames follow with time and lap rewritten, and any trailing bytes
 * come last. The result is an empty string on success and a message otherwise.
 */
#include "gridlune/testkit/stretched_recording.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace gridlune::testkit {
namespace {

// Works at unaligned positions, but does no bounds check: the caller ensures that at + sizeof(T)
// lies within the buffer.
template <class T> T load(const std::vector<char>& b, std::size_t at) {
  T v{};
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

template <class T> void store(std::vector<char>& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

struct Slot {
  std::int32_t type = -1; // -1: the file has no such scalar channel
  std::size_t offset = 0;
};

// Stores the value in the width the channel type calls for. Other types, including the -1 of a
// channel not found, write nothing, so callers need no check.
void put(std::vector<char>& frame, const Slot& slot, double value) {
  if (slot.type == 2 || slot.type == 3)
    store(frame, slot.offset, static_cast<std::int32_t>(value));
  else if (slot.type == 4)
    store(frame, slot.offset, static_cast<float>(value));
  else if (slot.type == 5)
    store(frame, slot.offset, value);
}

} // namespace

std::string write_stretched_recording(const std::filesystem::path& real,
                                      const std::filesystem::path& out,
                                      const StretchOptions& options) {
  std::ifstream in(real, std::ios::binary);
  const std::vector<char> src((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  // The furthest header field read below is four bytes at 140, hence 144.
  if (src.size() < 144)
    return "not an IBT recording: " + real.string();
  const auto tick_rate = load<std::int32_t>(src, 8);
  const auto num_vars = load<std::int32_t>(src, 24);
  const auto var_off = load<std::int32_t>(src, 28);
  const auto buf_len = load<std::int32_t>(src, 36);
  const auto data_start = load<std::int32_t>(src, 52); // first frame buffer's offset
  const auto recorded = load<std::int32_t>(src, 140);
  const auto info_off = load<std::int32_t>(src, 20);
  // Sums and products are 64-bit so that large header values cannot overflow into plausible ones.
  // Zero recorded frames are refused because that count later serves as a divisor.
  if (num_vars < 0 || var_off < 0 || buf_len <= 0 || data_start <= 0 || recorded <= 0 ||
      data_start < var_off + num_vars * 144LL ||
      static_cast<std::uint64_t>(var_off) + static_cast<std::uint64_t>(num_vars) * 144 >
          src.size() ||
      static_cast<std::uint64_t>(data_start) +
              static_cast<std::uint64_t>(recorded) * static_cast<std::uint64_t>(buf_len) >
          src.size()) {
    return "not a disk recording with frames: " + real.string();
  }
  Slot lap, time;
  for (std::int32_t i = 0; i < num_vars; ++i) {
    const std::size_t at = static_cast<std::size_t>(var_off) + static_cast<std::size_t>(i) * 144;
    const char* field = src.data() + at + 16;
    // The search stops after 32 bytes, as a name filling its field has no NUL.
    const std::string name(field, std::find(field, field + 32, '\0'));
    const Slot slot{load<std::int32_t>(src, at),
                    static_cast<std::size_t>(load<std::int32_t>(src, at + 4))};
    // Eight bytes are demanded whatever the type, enough for the largest value that put() stores.
    if (load<std::int32_t>(src, at + 8) != 1 || slot.offset + 8 > static_cast<std::size_t>(buf_len))
      continue;
    if (name == "Lap")
      lap = slot;
    if (name == "SessionTime")
      time = slot;
  }

  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  std::vector<char> head(src.begin(), src.begin() + data_start);
  const auto frames = std::min<std::uint64_t>(options.frames, INT32_MAX);
  store(head, 140, static_cast<std::int32_t>(frames));
  const auto tail = static_cast<std::uint64_t>(data_start) +
                    static_cast<std::uint64_t>(recorded) * static_cast<std::uint64_t>(buf_len);
  if (static_cast<std::uint64_t>(info_off) >= tail) {
    // Session info written after the frames moves with them.
    const auto moved = static_cast<std::int64_t>(info_off) +
                       (static_cast<std::int64_t>(frames) - recorded) * buf_len;
    if (moved > INT32_MAX)
      return "the stretched recording's session info would lie beyond 2 GB";
    store(head, 20, static_cast<std::int32_t>(moved));
  }
  file.write(head.data(), static_cast<std::streamsize>(head.size()));

  const auto frame_len = static_cast<std::size_t>(buf_len);
  const auto period = static_cast<std::uint64_t>(recorded);
  const double rate = tick_rate > 0 ? tick_rate : 60;
  double t0 = 0;
  if (time.type == 5)
    t0 = load<double>(src, static_cast<std::size_t>(data_start) + time.offset);
  std::vector<char> frame(frame_len);
  for (std::uint64_t f = 0; f < frames; ++f) {
    // Forwards through the recording, then backwards, and so on.
    const std::uint64_t round = f / period, at = f % period;
    // Three source frames play as 0 1 2 2 1 0 0 1 2, so the car never jumps from the last frame to
    // the first.
    const std::uint64_t from = round % 2 == 0 ? at : period - 1 - at;
    const auto begin = src.begin() + data_start + static_cast<std::ptrdiff_t>(from * frame_len);
    std::copy(begin, begin + static_cast<std::ptrdiff_t>(frame_len), frame.begin());
    // Replaces the recorded time, which would run backwards in every second round.
    put(frame, time, t0 + static_cast<double>(f) / rate);
    // Integer division counts laps from 0. A setting of 0 keeps the recorded lap numbers.
    if (options.lap_frames > 0)
      put(frame, lap, static_cast<double>(f / options.lap_frames));
    file.write(frame.data(), static_cast<std::streamsize>(frame_len));
  }
  // Whatever followed the frames (nothing in most recordings) stays after them.
  file.write(src.data() + tail, static_cast<std::streamsize>(src.size() - tail));
  // Closing writes out buffered data, so the check after it also sees late failures.
  file.close();
  if (!file)
    return "cannot write " + out.string();
  return {};
}

} // namespace gridlune::testkit

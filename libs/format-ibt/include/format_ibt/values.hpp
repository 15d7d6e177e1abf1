#pragma once
// Reading channel values out of a parsed IbtFile: single scalar reads for the chart views, and
// frame sets (every named value of one frame) for whole-file consumers such as the MoTeC export.
//
// A frame set holds: every readable scalar (count 1, type 0..5) under its name; every 4-element
// array X as X_LF, X_RF, X_LR, X_RR (type 0 arrays add nothing); every other array as one value
// under its own name: element 0 for names starting with "dc", element PlayerCarIdx otherwise
// (absent when there is no PlayerCarIdx or it is out of the array). Array names inserted later
// replace a scalar of the same name.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format_ibt/ibt_file.hpp"
#include "gridlune/support/byte_order.hpp"

namespace gridlune::format_ibt {

// One value of a frame set, tagged by how it was read: index 0 Double (type 5), 1 Float (4),
// 2 Int (2 and 3), 3 Byte (0 and 1).
using IbtValue = std::variant<double, float, std::int32_t, std::uint8_t>;

// A frame set: name to value.
using FrameValues = TextMap<IbtValue>;

// Calls `fn.template operator()<T>()` with T the type a known type code (0..5) stores: double,
// float, std::int32_t (Int and BitField) or std::uint8_t (Char and Bool). The one map from type
// codes to stored types; a loop over many values of one type puts the loop inside `fn`.
template <class Fn> decltype(auto) visit_ibt_type(std::int32_t type, Fn&& fn) {
  switch (type) {
  case telemetry_layout::kDouble:
    return fn.template operator()<double>();
  case telemetry_layout::kFloat:
    return fn.template operator()<float>();
  case telemetry_layout::kInt:
  case telemetry_layout::kBitField:
    return fn.template operator()<std::int32_t>();
  default:
    return fn.template operator()<std::uint8_t>();
  }
}

// The value of a known type (0..5) stored at p, tagged by how it was read; the caller has checked
// that its bytes are in range (element_readable).
inline IbtValue load_ibt_value(const std::uint8_t* p, std::int32_t type) noexcept {
  return visit_ibt_type(type, [p]<class T>() -> IbtValue { return support::load_le<T>(p); });
}

// Double as is, Float widened, Int and Byte exactly.
double ibt_value_as_f64(const IbtValue& v) noexcept;
// Int and Byte as is; Double and Float rounded to nearest (halves away from zero, the Float in
// 32-bit), saturated to the i32 range; NaN gives 0.
std::int32_t ibt_value_as_i32(const IbtValue& v) noexcept;

// Element `element` of a variable with type `type` at `offset` inside a frame of `buf_len` bytes
// is readable when offset ≥ 0 and offset + (element + 1) × width ≤ buf_len.
bool element_readable(std::int64_t offset, std::int32_t type, std::int64_t element,
                      std::int64_t buf_len) noexcept;

// A scalar channel resolved once, for fast repeated reads by frame. Only channels that
// value_at can read resolve (count 1, type 0..5, element 0 readable).
struct ScalarChannel {
  std::int64_t offset = 0;
  std::int32_t type = 0;
};
std::optional<ScalarChannel> resolve_scalar(const IbtFile& file, std::string_view name);
// The channel's value at `frame`; absent when frame ≥ frame_count.
std::optional<double> value_at(const IbtFile& file, std::uint64_t frame,
                               const ScalarChannel& channel) noexcept;

// One scalar channel at one frame as a double: absent when the frame is not below frame_count,
// the name is unknown, the variable is an array, its type is not 0..5, or it is not readable.
std::optional<double> value_at(const IbtFile& file, std::uint64_t frame, std::string_view name);

// The frame set of frame `frame`, or "帧索引越界: {} (共 {} 帧)" when frame ≥ frame_count.
std::expected<FrameValues, std::string> frame_values(const IbtFile& file, std::uint64_t frame);

// The frame sets of every frame in order. Holds one map per frame: for long files prefer
// visit_frames.
std::vector<FrameValues> all_frame_values(const IbtFile& file);

// frame_value_as_f64 / frame_value_as_i32 of a frame set: ibt_value_as_* of the named value,
// 0 when the name is absent.
double frame_value_as_f64(const FrameValues& values, std::string_view name);
std::int32_t frame_value_as_i32(const FrameValues& values, std::string_view name);

// A reusable view of one frame's set, with the same names and values as frame_values but
// without building a map: the name table is resolved once per file, values are read from the
// frame record on demand. The view borrows the file, which must outlive it.
class FrameView {
public:
  // A resolved name, valid for every frame of the file the view was built for.
  struct Key {
    std::uint32_t index = 0;
  };

  explicit FrameView(const IbtFile& file);

  // Moves the view to `frame`; "帧索引越界: {} (共 {} 帧)" when frame ≥ frame_count.
  std::expected<void, std::string> seek(std::uint64_t frame);
  // Moves the view to frame `frame` whose record (bufLen bytes, laid out as the file's) is held
  // at `record` rather than in the file's frame data: for readers that stream the frames.
  void seek_record(std::uint64_t frame, const std::uint8_t* record) noexcept;
  std::uint64_t frame() const noexcept { return frame_; }
  // The frame's PlayerCarIdx (-1 when absent).
  std::int32_t player_car_idx() const noexcept { return player_; }

  // A key for a name that can occur in some frame's set (absent otherwise).
  std::optional<Key> key(std::string_view name) const;
  // The value under the key / name in the current frame's set (absent when not in the set).
  std::optional<IbtValue> get(Key key) const noexcept;
  std::optional<IbtValue> get(std::string_view name) const;

  // Every name of the current frame's set with its value (unordered).
  void
  for_each(const std::function<void(const std::string& name, const IbtValue& value)>& fn) const;
  // The current frame's set as a map, equal to frame_values(file, frame()).
  FrameValues to_map() const;

  // One way a name gets its value: element `element` of a variable, or the player's element.
  struct Source {
    std::int64_t offset = 0; // byte offset of element 0 in a frame
    std::int64_t element = 0;
    std::int64_t count = 0;
    std::int32_t type = 0;
    bool player_element = false; // element is PlayerCarIdx (when 0 ≤ P < count)
  };

private:
  struct Entry {
    std::string name;
    std::vector<Source> sources; // in insertion order; the last present one wins
  };
  const IbtFile* file_;
  std::vector<Entry> entries_;
  TextMap<std::uint32_t> index_;
  std::optional<ScalarChannel> player_channel_;
  std::uint64_t frame_ = 0;
  const std::uint8_t* record_ = nullptr;
  std::int32_t player_ = -1;
};

double frame_value_as_f64(const FrameView& view, std::string_view name);
std::int32_t frame_value_as_i32(const FrameView& view, std::string_view name);
double frame_value_as_f64(const FrameView& view, FrameView::Key key) noexcept;
std::int32_t frame_value_as_i32(const FrameView& view, FrameView::Key key) noexcept;

// Calls fn(frame, view) for every frame from 0 to frame_count - 1 in order, with one view
// reused across frames (so the values of all_frame_values, one frame at a time).
void visit_frames(const IbtFile& file,
                  const std::function<void(std::uint64_t frame, const FrameView& view)>& fn);

} // namespace gridlune::format_ibt

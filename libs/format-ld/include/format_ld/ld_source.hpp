#pragma once
// What the LD writer needs of a recording, independent of the file format it came from.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format_ld/ldx.hpp"

namespace gridlune::format_ld {

struct LdVariable {
  std::string name;
  std::string unit;
  std::int32_t count = 1;
};

struct LdDriver {
  std::string user_name;
  std::string car_path;
  std::int32_t car_idx = 0;
};

struct LdSession {
  std::string type;
  std::int32_t num = 0;
};

// The session information the header texts and the sidecar are made of. Missing texts are
// empty, missing numbers 0.
struct LdSessionInfo {
  std::string track_name;
  std::string track_display_name;
  std::string track_length; // as written, a number followed by a unit
  std::string wind_direction;
  double track_surface_temp = 0;
  double track_air_temp = 0;
  double track_relative_humidity = 0;
  double track_air_pressure = 0;
  double wind_speed = 0;
  std::vector<double> sector_start_pct; // 0 to 100
  std::vector<LdSession> sessions;
  std::int32_t current_session_num = 0;
  std::vector<LdDriver> drivers;
  std::vector<LdSetupEntry> setup;
};

// One value per frame that the writer asks for.
struct LdColumn {
  enum class Kind {
    // The frame's value under `name` as the reader's frame map holds it, widened to f64; 0 when
    // the frame has no such name.
    Value,
    // Element `element` of the array variable at position `var` of variables(); 0 when the
    // element cannot be read.
    Element,
  };
  Kind kind = Kind::Value;
  std::string name;
  std::size_t var = 0;
  std::uint32_t element = 0;
};

// Receives the columns of `frames` consecutive frames starting at `first`, column-major:
// values[c * frames + f]. Returns false to stop the reading.
using LdBlockSink =
    std::function<bool(std::uint64_t first, std::size_t frames, std::span<const double> values)>;

// Where every value of a column lies in a source's fixed-length frame records: the plain value
// of IBT type `type` (0..5) at byte `offset` of each record, read as read_columns would give it.
struct LdFieldPlace {
  std::uint64_t offset = 0;
  std::int32_t type = 0;
};

// One block of frames as read_blocks hands it over: the frame records of the block (`frames`
// records of `record_bytes` bytes each; null when no column has a place), and column-major values
// values[c * frames + f] of every column without a place (the others are left unfilled).
struct LdBlock {
  std::uint64_t first = 0;
  std::size_t frames = 0;
  std::span<const double> values;
  const std::uint8_t* records = nullptr;
  std::size_t record_bytes = 0;
};
using LdRecordSink = std::function<bool(const LdBlock& block)>;

// A recording's frames, read column by column in blocks so that no per-frame map is built.
class LdFrameSource {
public:
  virtual ~LdFrameSource() = default;
  virtual std::uint64_t frame_count() const = 0;
  // In file order.
  virtual const std::vector<LdVariable>& variables() const = 0;
  virtual std::int32_t tick_rate() const = 0;
  // Calls `sink` for consecutive blocks of at most `block_frames` frames, in frame order,
  // covering every frame once unless the sink asks to stop.
  virtual std::expected<void, std::string> read_columns(std::span<const LdColumn> columns,
                                                        std::size_t block_frames,
                                                        const LdBlockSink& sink) const = 0;
  // The place of each column in the frame records, for the columns whose values can be read
  // straight from them (none by default: the source has no records to hand over).
  virtual std::vector<std::optional<LdFieldPlace>> places(std::span<const LdColumn> columns) const {
    return std::vector<std::optional<LdFieldPlace>>(columns.size());
  }
  // As read_columns, but the columns that places() gives a place are not widened into values:
  // the block's records are handed over for the sink to read them from. By default every column
  // comes as values.
  virtual std::expected<void, std::string> read_blocks(std::span<const LdColumn> columns,
                                                       std::size_t block_frames,
                                                       const LdRecordSink& sink) const {
    return read_columns(columns, block_frames,
                        [&](std::uint64_t first, std::size_t frames, std::span<const double> v) {
                          return sink(LdBlock{first, frames, v, nullptr, 0});
                        });
  }
};

} // namespace gridlune::format_ld

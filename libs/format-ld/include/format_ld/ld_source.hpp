#pragma once
// What the LD writer needs of a recording, independent of the file format it came from.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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
};

} // namespace gridlune::format_ld

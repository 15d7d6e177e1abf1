#pragma once
// Synthetic IBT files for tests, benchmarks and fuzz seeds: chosen channels, frames, session info
// and header faults, laid out the way the simulator writes them (telemetry_layout/).
//
//   IbtBuilder b;
//   b.tick_rate(60).channel("Speed", 4, 1, "m/s").channel("Lap", 2);
//   b.session_info(session_info_yaml(SessionInfoSpec{}));
//   b.frames(600, [](std::uint64_t f, FrameWriter& w) { w.set("Speed", f * 0.5); });
//   std::vector<std::uint8_t> bytes = b.build();

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry_layout/header.hpp"
#include "telemetry_layout/var_header.hpp"

namespace gridlune::testkit {

// Type codes of the variable headers.
using telemetry_layout::kBitField;
using telemetry_layout::kBool;
using telemetry_layout::kChar;
using telemetry_layout::kDouble;
using telemetry_layout::kFloat;
using telemetry_layout::kInt;

// Width of one element of a type code; an unknown code is laid out with 4 bytes, as the IBT
// reader counts it.
constexpr std::int32_t type_width(std::int32_t type) noexcept {
  return static_cast<std::int32_t>(telemetry_layout::var_type_width(type, 4));
}

struct ChannelSpec {
  std::string name; // stored as ISO-8859-1: UTF-8 text is converted, truncated to 32 bytes
  std::int32_t type = kFloat;
  std::int32_t count = 1;
  std::string unit;
  std::string desc;
  // Byte offset inside the frame; by default channels are packed in the order added.
  std::optional<std::int32_t> offset;
};

// Writes the values of one frame record. Values are converted to the channel's type
// (integers and bytes by truncation with saturation).
class FrameWriter {
public:
  // Sets element `element` of the last channel named `name`. Unknown names are ignored.
  FrameWriter& set(std::string_view name, double value, std::int32_t element = 0);
  // Sets element `element` of channel number `index` (order of adding).
  FrameWriter& set_at(std::size_t index, double value, std::int32_t element = 0);
  // Exact 32-bit pattern for int and bit-field channels.
  FrameWriter& set_bits(std::string_view name, std::uint32_t bits, std::int32_t element = 0);
  // The raw record.
  std::span<std::uint8_t> bytes() { return record_; }

private:
  friend class IbtBuilder;
  FrameWriter(const std::vector<ChannelSpec>* channels, const std::vector<std::int32_t>* offsets,
              const std::map<std::string, std::size_t, std::less<>>* by_name,
              std::span<std::uint8_t> record)
      : channels_(channels), offsets_(offsets), by_name_(by_name), record_(record) {}
  void put(std::size_t index, std::int32_t element, double value, const std::uint32_t* bits);
  const std::vector<ChannelSpec>* channels_;
  const std::vector<std::int32_t>* offsets_;
  const std::map<std::string, std::size_t, std::less<>>* by_name_;
  std::span<std::uint8_t> record_;
};

using FrameFn = std::function<void(std::uint64_t frame, FrameWriter& writer)>;

enum class SessionInfoPlacement {
  BeforeFrames, // variable headers, session info, frames (what the simulator writes)
  AfterFrames,  // variable headers, frames, session info at the end
};

class IbtBuilder {
public:
  IbtBuilder& tick_rate(std::int32_t rate);
  IbtBuilder& channel(ChannelSpec spec);
  IbtBuilder& channel(std::string name, std::int32_t type, std::int32_t count = 1,
                      std::string unit = {}, std::string desc = {});
  // The session-info text, written byte for byte (give ISO-8859-1 bytes for non-ASCII).
  IbtBuilder& session_info(std::string text);
  // `count` frames, each zeroed and then filled by `fn` (may be empty).
  IbtBuilder& frames(std::uint64_t count, FrameFn fn = {});
  // Frame record size; by default the end of the last channel.
  IbtBuilder& buf_len(std::int32_t len);
  // sessionRecordCount; by default the number of frames.
  IbtBuilder& record_count(std::int32_t count);
  IbtBuilder& lap_count(std::int32_t laps);
  IbtBuilder& placement(SessionInfoPlacement p);
  // Zero bytes between the variable headers and the session info (or the frames).
  IbtBuilder& gap_after_var_headers(std::uint32_t bytes);
  // Patches a 32-bit little-endian field of the finished file, e.g. 24 = numVars.
  IbtBuilder& override_i32(std::uint64_t offset, std::int32_t value);
  // Patches raw bytes of the finished file.
  IbtBuilder& override_bytes(std::uint64_t offset, std::vector<std::uint8_t> bytes);

  // Where things land in the built file.
  std::int32_t effective_buf_len() const;
  std::int32_t channel_offset(std::size_t index) const;
  std::uint64_t var_headers_offset() const { return telemetry_layout::kDiskHeaderEnd; }
  std::uint64_t session_info_offset() const;
  std::uint64_t data_start() const;
  std::uint64_t file_size() const;

  std::vector<std::uint8_t> build() const;
  // Writes the file frame by frame, never holding more than one frame record.
  bool write_to(const std::filesystem::path& path) const;

private:
  std::vector<std::int32_t> offsets() const;
  std::vector<std::uint8_t> head_bytes() const; // header, var headers, gap (and info before)
  void apply_overrides(std::vector<std::uint8_t>& bytes, std::uint64_t base) const;

  std::vector<ChannelSpec> channels_;
  std::int32_t tick_rate_ = 60;
  std::string session_info_;
  std::uint64_t frame_count_ = 0;
  FrameFn frame_fn_;
  std::optional<std::int32_t> buf_len_;
  std::optional<std::int32_t> record_count_;
  std::int32_t lap_count_ = 0;
  SessionInfoPlacement placement_ = SessionInfoPlacement::BeforeFrames;
  std::uint32_t gap_ = 0;
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> overrides_;
};

// Session-info YAML in the simulator's shape.
struct SessionSpec {
  std::int32_t num = 0;
  std::string type = "Practice";
  std::string name = "PRACTICE";
};
struct DriverSpec {
  std::int32_t car_idx = 0;
  std::string user_name = "Test Driver";
  std::string abbrev_name = "Driver, T";
  std::int32_t user_id = 100001;
  std::string team_name = "Test Driver";
  std::string car_number = "1";
  std::string car_path = "mercedesamggt4";
  std::string car_screen_name = "Mercedes-AMG GT4";
  std::string car_class_short_name = "GT4";
  std::int32_t car_id = 157;
  std::int32_t car_class_id = 84;
  std::int32_t team_id = 0;
};
struct SessionInfoSpec {
  std::string track_name = "spielberg gp";
  std::int32_t track_id = 403;
  std::string track_length = "4.28 km";
  std::string track_display_name = "Red Bull Ring";
  std::string track_config_name = "Grand Prix";
  std::string track_city = "Spielberg";
  std::string track_country = "Austria";
  std::string track_type = "road course";
  std::int32_t track_num_turns = 9;
  std::string track_surface_temp = "39.52 C";
  std::string track_air_temp = "24.52 C";
  std::string track_air_pressure = "27.59 Hg";
  std::string track_relative_humidity = "47 %";
  std::string event_type = "Test";
  std::string category = "Road";
  std::string build_version = "2023.04.05.02";
  std::int32_t series_id = 0;
  std::int32_t season_id = 0;
  std::int64_t session_id = 0;
  std::int64_t sub_session_id = 0;
  // Weather written under SessionInfo, where the reader looks for it.
  std::string wind_direction = "N";
  std::string wind_speed = "3.22 km/h";
  std::int32_t current_session_num = 0;
  std::vector<SessionSpec> sessions = {SessionSpec{}};
  std::int32_t driver_car_idx = 0;
  std::int32_t driver_user_id = 100001;
  std::int32_t pace_car_idx = -1;
  std::vector<DriverSpec> drivers = {DriverSpec{}};
  std::vector<double> sector_starts = {0.0, 0.271918, 0.668198}; // fractions of the lap
  // Lines of the CarSetup block below "CarSetup:", indented by one space per level.
  std::vector<std::string> car_setup = {" UpdateCount: 1",
                                        " Tires:",
                                        "  LeftFront:",
                                        "   StartingPressure: 162 kPa",
                                        "   LastTempsOMI: 47C, 47C, 47C",
                                        " Chassis:",
                                        "  LeftFront:",
                                        "   CornerWeight: 5717 N",
                                        "   Camber: -3.5 deg"};
};
std::string session_info_yaml(const SessionInfoSpec& spec);

} // namespace gridlune::testkit

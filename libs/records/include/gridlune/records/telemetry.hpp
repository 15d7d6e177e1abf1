#pragma once
// The interface's view of local IBT files and their laps, and the progress of a folder scan.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/records/args.hpp"
#include "gridlune/records/codec.hpp"

namespace gridlune::records {

// A mark of a lap, stored in one byte; the order is the order of the codes.
enum class LapFlag : std::uint8_t { OutLap = 0, OffTrack = 1, PitIn = 2, PitOut = 3 };

template <> struct EnumTexts<LapFlag> {
  static constexpr std::array<std::string_view, 4> texts{"OUT_LAP", "OFF_TRACK", "PIT_IN",
                                                         "PIT_OUT"};
};

// The code of a flag text, byte for byte; any other text is the "unknown variant" error.
std::expected<LapFlag, std::string> lap_flag_from_name(std::string_view text);
// One flag as a JSON value or a whole text: its text, or the one-key object {"TEXT": null}.
std::expected<LapFlag, std::string> lap_flag_from_value(const Value& v);
std::expected<LapFlag, std::string> lap_flag_from_json(std::string_view text);
// Writes the member `flags` (key and array of texts) into the open object of `w`.
void serialize_flag_list(Writer& w, std::span<const LapFlag> flags);

// One lap, from its first through its last frame (both included).
struct TelemetryLapInfo {
  std::int32_t lap_number = 0;
  std::uint64_t start_frame = 0;
  std::uint64_t end_frame = 0;
  // Floats that were not finite are written as null and read back as NaN.
  double duration_seconds = 0;
  double max_speed = 0;
  double avg_speed = 0;
  double fuel_start = 0;
  double fuel_consumed = 0;
  bool has_fuel = false;
  std::vector<LapFlag> flags;
  std::uint8_t is_best_lap = 0; // 1 for the best lap; a number, never a boolean
  std::string display_text;

  static constexpr auto json_record() {
    using T = TelemetryLapInfo;
    return record<T>("TelemetryLapInfo", field("lapNumber", &T::lap_number),
                     field("startFrame", &T::start_frame), field("endFrame", &T::end_frame),
                     field("durationSeconds", &T::duration_seconds),
                     field("maxSpeed", &T::max_speed), field("avgSpeed", &T::avg_speed),
                     field("fuelStart", &T::fuel_start), field("fuelConsumed", &T::fuel_consumed),
                     field("hasFuel", &T::has_fuel), field("flags", &T::flags),
                     field("isBestLap", &T::is_best_lap), field("displayText", &T::display_text));
  }

  void serialize(Writer& w) const { write(w, *this); }
  static std::expected<TelemetryLapInfo, std::string> from_json(std::string_view text) {
    return records::from_json<TelemetryLapInfo>(text);
  }
  static std::expected<TelemetryLapInfo, std::string> from_value(const Value& v) {
    return records::from_value<TelemetryLapInfo>(v);
  }
  // 0 to 11 for the keys in declaration order; 12 for any other key (skipped).
  static constexpr std::size_t field_id(std::string_view key) {
    return records::field_id<TelemetryLapInfo>(key);
  }

  friend bool operator==(const TelemetryLapInfo&, const TelemetryLapInfo&) = default;
};

// One IBT file with its laps. file_path is the path, or for bytes held only in memory the key
// of the parsed-file cache; the chart commands find the file again by it.
struct TelemetryFileInfo {
  std::string file_path;
  std::string display_name;
  std::string track_name;
  std::int32_t track_id = 0;
  std::string car;
  std::string driver;
  std::int32_t tick_rate = 0;
  std::vector<double> track_sectors; // sector starts in percent of the lap
  std::vector<TelemetryLapInfo> laps;

  static constexpr auto json_record() {
    using T = TelemetryFileInfo;
    return record<T>("TelemetryFileInfo", field("filePath", &T::file_path),
                     field("displayName", &T::display_name), field("trackName", &T::track_name),
                     field("trackId", &T::track_id), field("car", &T::car),
                     field("driver", &T::driver), field("tickRate", &T::tick_rate),
                     field("trackSectors", &T::track_sectors), field("laps", &T::laps));
  }

  void serialize(Writer& w) const { write(w, *this); }
  // The reply of analyze_bytes, analyze_local_lap and analyze_file; also the content of a
  // metadata file.
  std::expected<std::string, std::string> to_json() const { return records::to_json(*this); }
  // The reply of scan_ibt_meta: a JSON array of the records.
  static std::string list_to_json(std::span<const TelemetryFileInfo> files);
  static std::expected<TelemetryFileInfo, std::string> from_json(std::string_view text) {
    return records::from_json<TelemetryFileInfo>(text);
  }
  static std::expected<TelemetryFileInfo, std::string> from_value(const Value& v) {
    return records::from_value<TelemetryFileInfo>(v);
  }
  // 0 to 8 for the keys in declaration order; 9 for any other key (skipped).
  static constexpr std::size_t field_id(std::string_view key) {
    return records::field_id<TelemetryFileInfo>(key);
  }

  friend bool operator==(const TelemetryFileInfo&, const TelemetryFileInfo&) = default;
};

// Command arguments `file`/`mainFile` and `lap`/`mainLap`; failures come back as
// "invalid args `{key}` for command `{command}`: {message}".
std::expected<TelemetryFileInfo, std::string>
file_arg_from_value(const InvokePayload& payload, std::string_view command, std::string_view key);
std::expected<TelemetryLapInfo, std::string>
lap_arg_from_value(const InvokePayload& payload, std::string_view command, std::string_view key);

// The payload of ibt-meta://scan. Written only.
struct MetaScanProgress {
  std::uint64_t total = 0;
  std::uint64_t new_count = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  bool finished = false;

  static constexpr auto json_record() {
    using T = MetaScanProgress;
    return record<T>("MetaScanProgress", field("total", &T::total),
                     field("newCount", &T::new_count), field("succeeded", &T::succeeded),
                     field("failed", &T::failed), field("finished", &T::finished));
  }
  void serialize(Writer& w) const { write(w, *this); }
  std::string to_json() const;
};

} // namespace gridlune::records

#pragma once
// The lap scan of an IBT file: its one-lap parts, its metadata, and the bytes of one cut lap.
// Written only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "gridlune/records/codec.hpp"
#include "gridlune/records/telemetry.hpp"

namespace gridlune::records {

// One lap of a source file as cut into a one-lap part: frames [frame_start, frame_end).
struct LapPart {
  std::int32_t source_lap = 0;
  std::uint64_t frame_start = 0;
  std::uint64_t frame_end = 0;
  std::uint64_t frame_count = 0;
  double lap_time_secs = 0;
  double fuel_start = 0;
  double fuel_consumed = 0; // negative after a refuel
  bool has_fuel = false;
  std::vector<LapFlag> flags;
  std::string md5;              // of the part's bytes, 32 lowercase hex digits
  std::uint64_t part_index = 0; // from 1
  std::uint8_t is_best_lap = 0;

  static constexpr auto json_record() {
    using T = LapPart;
    return record<T>("LapPart", field("sourceLap", &T::source_lap),
                     field("frameStart", &T::frame_start), field("frameEnd", &T::frame_end),
                     field("frameCount", &T::frame_count), field("lapTimeSecs", &T::lap_time_secs),
                     field("fuelStart", &T::fuel_start), field("fuelConsumed", &T::fuel_consumed),
                     field("hasFuel", &T::has_fuel), field("flags", &T::flags),
                     field("md5", &T::md5), field("partIndex", &T::part_index),
                     field("isBestLap", &T::is_best_lap));
  }
  void serialize(Writer& w) const { write(w, *this); }

  friend bool operator==(const LapPart&, const LapPart&) = default;
};

// Session, car and driver of a source file. The last two are absent (written as null) when the
// file lacks the channels LapBestLap and LapBestLapTime.
struct IbtFileMeta {
  std::string track_name;
  std::string track_short_name;
  std::string track_config;
  std::int32_t track_id = 0;
  std::int32_t series_id = 0;
  std::int32_t season_id = 0;
  std::int64_t session_id = 0;
  std::int64_t subsession_id = 0;
  std::int32_t league_id = 0;
  std::int32_t race_week = 0;
  std::string event_type;
  std::string session_name;
  std::string car_screen_name;
  std::string car_path;
  std::int32_t car_id = 0;
  std::int32_t car_class_id = 0;
  std::string driver_name;
  std::int32_t driver_user_id = 0;
  std::string car_number;
  std::optional<std::int32_t> lap_best_lap;
  std::optional<double> lap_best_lap_time;

  static constexpr auto json_record() {
    using T = IbtFileMeta;
    return record<T>(
        "IbtFileMeta", field("trackName", &T::track_name),
        field("trackShortName", &T::track_short_name), field("trackConfig", &T::track_config),
        field("trackId", &T::track_id), field("seriesId", &T::series_id),
        field("seasonId", &T::season_id), field("sessionId", &T::session_id),
        field("subsessionId", &T::subsession_id), field("leagueId", &T::league_id),
        field("raceWeek", &T::race_week), field("eventType", &T::event_type),
        field("sessionName", &T::session_name), field("carScreenName", &T::car_screen_name),
        field("carPath", &T::car_path), field("carId", &T::car_id),
        field("carClassId", &T::car_class_id), field("driverName", &T::driver_name),
        field("driverUserId", &T::driver_user_id), field("carNumber", &T::car_number),
        field("lapBestLap", &T::lap_best_lap), field("lapBestLapTime", &T::lap_best_lap_time));
  }
  void serialize(Writer& w) const { write(w, *this); }

  friend bool operator==(const IbtFileMeta&, const IbtFileMeta&) = default;
};

// The lap scan of one source file.
struct IbtSplit {
  std::string source_file; // file name of the source
  std::string source_md5;
  std::string split_at; // RFC 3339, local time
  std::uint64_t source_frame_count = 0;
  std::int32_t tick_rate = 0;
  IbtFileMeta file_meta;
  std::vector<LapPart> parts; // in partIndex order

  static constexpr auto json_record() {
    using T = IbtSplit;
    return record<T>("IbtSplit", field("sourceFile", &T::source_file),
                     field("sourceMd5", &T::source_md5), field("splitAt", &T::split_at),
                     field("sourceFrameCount", &T::source_frame_count),
                     field("tickRate", &T::tick_rate), field("fileMeta", &T::file_meta),
                     field("parts", &T::parts));
  }
  // Writes the seven members into the object the caller has opened (the `ready` event); no
  // braces of its own.
  void serialize(Writer& w) const { write_members(w, *this); }

  friend bool operator==(const IbtSplit&, const IbtSplit&) = default;
};

// The bytes and MD5 of one cut lap: the reply of split_local_lap. The bytes are written as an
// array of numbers 0 to 255.
struct SplitLapResult {
  std::vector<std::uint8_t> bytes;
  std::string md5;

  static constexpr auto json_record() {
    using T = SplitLapResult;
    return record<T>("SplitLapResult", field("bytes", &T::bytes), field("md5", &T::md5));
  }
  std::expected<std::string, std::string> to_json() const { return records::to_json(*this); }
  // The answer in the packed form of packed_answer.hpp (the same bytes a batch would make of
  // to_json()); to_json() itself when the packed form cannot carry it.
  std::expected<std::string, std::string> to_packed_answer() const;
};

} // namespace gridlune::records

#pragma once
// Replies of the chart, channel-table and conversion commands. Written only.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/records/codec.hpp"

namespace gridlune::records {

// One plotted series of a lap; element i of x, y, time and pct belong to point i.
struct ChartSeries {
  std::string file_name;
  std::string lap_text;
  std::string channel_name;
  std::string title;
  std::vector<double> x;
  std::vector<double> y; // a point the lap does not cover is NaN, written as null
  std::vector<double> time;
  std::vector<double> pct;

  static constexpr auto json_record() {
    return record<ChartSeries>(
        "ChartSeries", field("fileName", &ChartSeries::file_name),
        field("lapText", &ChartSeries::lap_text), field("channelName", &ChartSeries::channel_name),
        field("title", &ChartSeries::title), field("x", &ChartSeries::x).numbers_may_be_null(),
        field("y", &ChartSeries::y).numbers_may_be_null(),
        field("time", &ChartSeries::time).numbers_may_be_null(),
        field("pct", &ChartSeries::pct).numbers_may_be_null());
  }
  std::expected<std::string, std::string> to_json() const;
  // The answer in the packed form of packed_answer.hpp (the same bytes a batch would make of
  // to_json()), or to_json() itself when the packed form cannot carry it.
  std::expected<std::string, std::string> to_packed_answer() const;
};

// One turn or straight of a lap, in seconds from the lap's first frame.
struct TrackSection {
  double start_time = 0;
  double end_time = 0;
  bool is_turn = false;
  std::string name; // "Turn3", "Str0-1"

  static constexpr auto json_record() {
    return record<TrackSection>("TrackSection", field("startTime", &TrackSection::start_time),
                                field("endTime", &TrackSection::end_time),
                                field("isTurn", &TrackSection::is_turn),
                                field("name", &TrackSection::name));
  }
  void serialize(Writer& w) const { write(w, *this); }
  // The reply of extract_track_sections: a JSON array, "[]" for no sections.
  static std::string list_to_json(std::span<const TrackSection> sections);
};

// One row of the built-in chart channel table.
struct ChannelOption {
  std::string var_name;
  std::string display_name;
  std::string unit; // empty for a value without unit
  bool is_track_map = false;
  std::string primary_color; // "#RRGGBB", upper-case hex

  static constexpr auto json_record() {
    return record<ChannelOption>("ChannelOption", field("varName", &ChannelOption::var_name),
                                 field("displayName", &ChannelOption::display_name),
                                 field("unit", &ChannelOption::unit),
                                 field("isTrackMap", &ChannelOption::is_track_map),
                                 field("primaryColor", &ChannelOption::primary_color));
  }
  void serialize(Writer& w) const { write(w, *this); }
  // The reply of get_channel_options and channel_info_list: the nine rows of channel_table.
  static std::string list_to_json();
};

struct ChannelRow {
  std::string_view var_name;
  std::string_view display_name;
  std::string_view unit;
  std::string_view primary_color;
  bool is_track_map;
};

// The built-in chart channels, in the order the interface lists them.
inline constexpr std::array<ChannelRow, 9> channel_table{{
    {"Speed", "Speed", "km/h", "#FF9800", false},
    {"TrackMap", "Track Map", "", "#4CAF50", true},
    {"RPM", "Engine RPM", "rpm", "#9C27B0", false},
    {"Throttle", "Throttle", "%", "#4CAF50", false},
    {"Brake", "Brake", "%", "#F44336", false},
    {"SteeringWheelAngle", "Steering Wheel Angle", "rad", "#2196F3", false},
    {"Gear", "Gear", "", "#FFEB3B", false},
    {"BrakeABSactive", "ABS", "", "#00BCD4", false},
    {"dcTractionControlToggle", "TC", "", "#E91E63", false},
}};

// The nine ChannelOption records of channel_table, in row order.
std::vector<ChannelOption> channel_options();

// The summary of an IBT-to-LD conversion.
struct ConvertResult {
  std::string ibt_path;
  std::string ld_path;
  std::uint64_t frame_count = 0;
  std::uint64_t channel_count = 0;
  std::uint64_t sample_count = 0; // frames x channels

  static constexpr auto json_record() {
    return record<ConvertResult>("ConvertResult", field("ibtPath", &ConvertResult::ibt_path),
                                 field("ldPath", &ConvertResult::ld_path),
                                 field("frameCount", &ConvertResult::frame_count),
                                 field("channelCount", &ConvertResult::channel_count),
                                 field("sampleCount", &ConvertResult::sample_count));
  }
  std::expected<std::string, std::string> to_json() const { return records::to_json(*this); }
};

} // namespace gridlune::records

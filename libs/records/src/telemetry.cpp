/*
 * Gives lap flags, file and lap arguments and progress records plain functions over the generic
 * codec templates. The reading functions return the template's value or error text unchanged. The
 * list and progress functions build their text in a local Writer, while the flag list goes into a
 * writer the caller owns.
 */
#include "gridlune/records/telemetry.hpp"

namespace gridlune::records {

std::expected<LapFlag, std::string> lap_flag_from_name(std::string_view text) {
  return enum_from_name<LapFlag>(text);
}

std::expected<LapFlag, std::string> lap_flag_from_value(const Value& v) {
  return from_value<LapFlag>(v);
}

std::expected<LapFlag, std::string> lap_flag_from_json(std::string_view text) {
  return from_json<LapFlag>(text);
}

void serialize_flag_list(Writer& w, std::span<const LapFlag> flags) {
  // This writes a member, so the caller must have an object open; an empty list still gives an
  // empty array.
  w.key("flags");
  w.begin_array();
  for (const LapFlag f : flags)
    Codec<LapFlag>::write(w, f);
  w.end_array();
}

std::string TelemetryFileInfo::list_to_json(std::span<const TelemetryFileInfo> files) {
  Writer w;
  // About 300 bytes a lap and 400 for the rest of a file: one allocation for the usual list.
  std::size_t estimate = 2;
  // The 2 stands for the outer brackets. A file with 10 laps adds 400 + 3000 bytes; a low guess
  // costs a reallocation, not a wrong text.
  for (const auto& f : files)
    estimate += 400 + 300 * f.laps.size();
  w.reserve(estimate);
  w.begin_array();
  for (const auto& f : files)
    f.serialize(w);
  w.end_array();
  return w.take();
}

std::expected<TelemetryFileInfo, std::string>
file_arg_from_value(const InvokePayload& payload, std::string_view command, std::string_view key) {
  return read_arg<TelemetryFileInfo>(payload, command, key);
}

std::expected<TelemetryLapInfo, std::string>
lap_arg_from_value(const InvokePayload& payload, std::string_view command, std::string_view key) {
  return read_arg<TelemetryLapInfo>(payload, command, key);
}

std::string MetaScanProgress::to_json() const {
  Writer w;
  serialize(w);
  return w.take();
}

} // namespace gridlune::records

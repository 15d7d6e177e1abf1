#pragma once
// The session-info text of an IBT file: an indented, YAML-like description of the event, read
// line by line with fixed key prefixes (never as YAML).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gridlune::format_ibt {

struct IbtFile;

// One entry of the session list ("- SessionNum:" items), in text order.
struct IbtSession {
  std::int32_t SessionNum = 0;
  std::string SessionType;
  std::string SessionName;
};

// One driver record ("- CarIdx:" items), in text order. No record is marked as the player's.
struct IbtDriver {
  std::int32_t CarIdx = 0;
  std::string UserName;
  std::string AbbrevName;
  std::string CarNumber;
  std::string CarPath;
  std::string TeamName;
  std::string CarScreenName;
  std::string CarClassShortName;
  std::int32_t UserID = 0;
  std::int32_t TeamID = 0;
  std::int32_t CarID = 0;
  std::int32_t CarClassID = 0;
};

// One value of the car setup, flattened: `name` is "CarSetup_" + the path + "_" + the key
// (e.g. CarSetup_Tires_LeftFront_StartingPressure); `unit` may be empty.
struct SetupEntry {
  std::string name;
  std::string value;
  std::string unit;
};

// The values of the session-info text the program uses. Texts are UTF-8 (decoded from the
// file's ISO-8859-1). Every field keeps its start value (empty, 0, empty list) when its key
// never matches or the file has no session-info block.
struct IbtSessionInfo {
  // WeekendInfo
  std::string TrackName;
  std::string TrackDisplayName;
  std::string TrackLength; // as written: a number followed by its unit
  std::string TrackType;
  std::string TrackConfigName;
  std::string TrackCity;
  std::string TrackCountry;
  std::string EventType;
  std::string Category;
  std::string BuildVersion;
  double TrackSurfaceTemp = 0; // first_number of the value text
  double TrackAirTemp = 0;
  double TrackRelativeHumidity = 0;
  double TrackAirPressure = 0;
  std::int32_t TrackID = 0;
  std::int32_t TrackNumTurns = 0;
  std::int32_t SeriesID = 0;
  std::int32_t SeasonID = 0;
  std::int32_t LeagueID = 0;
  std::int32_t RaceWeek = 0;
  std::int64_t SessionID = 0;
  std::int64_t SubSessionID = 0;
  // SessionInfo
  double WindSpeed = 0;
  std::string WindDirection;
  std::int32_t CurrentSessionNum = 0;
  // DriverInfo, outside a driver record
  std::int32_t DriverCarIdx = 0;
  std::int32_t DriverUserID = 0;
  std::int32_t PaceCarIdx = 0;
  // Each SectorStartPct × 100 (percent of the lap), in text order.
  std::vector<double> sector_starts;
  std::vector<IbtSession> sessions;
  std::vector<IbtDriver> drivers;
  std::vector<SetupEntry> setup_entries;
};

// Fills `file.session` from the session-info block that the header fields of `file` locate in
// `bytes` (the whole file). Never fails: a block that is absent or does not lie inside the
// bytes (length < 1, offset < 1, or offset + length beyond the end) leaves `session` empty.
void parse_session_info(IbtFile& file, std::span<const std::uint8_t> bytes);

// Reads an already decoded (UTF-8) session-info text; the same line rules as above.
IbtSessionInfo parse_session_info_text(std::string_view text);

// The text after the first ':' of a UTF-8 line, trimmed of Unicode white space, then of
// leading/trailing '"' characters, then of leading/trailing '\'' characters. Absent without ':'.
std::optional<std::string_view> line_value(std::string_view line);

// line_value read as a decimal integer (optional sign, digits only, in range); otherwise 0.
std::int32_t line_value_i32(std::string_view line);
std::int64_t line_value_i64(std::string_view line);

// The leftmost match of -?\d+(\.\d+)? in `text`, as a double; 0 for none.
double first_number(std::string_view text);

} // namespace gridlune::format_ibt

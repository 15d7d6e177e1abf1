#pragma once
// What the live recording reads from the simulator's session-info text: the announced sessions
// and their types, the unique session id, and the metadata of a recording. The text is read
// line by line with fixed key prefixes (never as YAML); invalid UTF-8 is replaced.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gridlune::format_irm {

struct SessionKind {
  enum class Type {
    Practice,
    Qualify,
    Race,
    Warmup,
    Test,
    LonePractice,
    LoneQualify,
    TimeTrial,
    Other,
  };
  Type type = Type::Other;
  std::string other; // the text of an Other kind (empty for the others)

  static SessionKind of(Type t) { return {t, {}}; }
  static SessionKind other_kind(std::string text) { return {Type::Other, std::move(text)}; }
  bool operator==(const SessionKind&) const = default;
};

// One announced session: its number and kind.
using SessionEntry = std::pair<std::uint32_t, SessionKind>;

struct SessionMeta {
  std::optional<std::string> driver_name;
  std::optional<std::string> track_name;
  std::optional<std::string> track_id;
  std::optional<std::string> season_id;
  std::optional<std::string> series_id;
  std::optional<std::string> subsession_id;
  bool operator==(const SessionMeta&) const = default;
};

// White space trimmed; then one pair of matching outer quotes (single or double) removed from
// a text of at least two characters.
std::string unquote_value(std::string_view text);

// Trimmed, lower-cased, spaces and tabs removed, then matched against practice, qualify, race,
// warmup, test, lonepractice, lonequalify, timetrial; anything else is Other carrying the text
// as given.
SessionKind parse_session_kind(std::string_view text);

// The sessions ("- SessionNum:" entries with their first "SessionType:") and the unique id (the
// last non-empty "SessionUniqueID:" or "SessionID:" value).
std::pair<std::vector<SessionEntry>, std::optional<std::string>>
parse_session_list(std::span<const std::uint8_t> session_info);

// The unique id alone, by the same rules.
std::optional<std::string> scan_session_ids(std::span<const std::uint8_t> session_info);

// TrackName, TrackID, SeasonID, SeriesID, SubSessionID from WeekendInfo, and the UserName of
// the driver entry whose CarIdx is DriverCarIdx (the first one) from DriverInfo. An empty value
// leaves a field absent.
SessionMeta extract_session_meta(std::span<const std::uint8_t> session_info);

// MD5 of "{user_id}-{time_ms}-{subsession_id}" in lowercase hex; none when the user id is empty
// or the subsession id is absent or empty.
std::optional<std::string> derive_session_key(std::string_view user_id, std::uint64_t time_ms,
                                              const SessionMeta& meta);

} // namespace gridlune::format_irm

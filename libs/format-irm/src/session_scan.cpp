/*
 * Pulls session facts out of the session-info text without building a tree. Each scan first turns
 * the bytes into valid UTF-8, then goes through the lines once, matching the start of each trimmed
 * line against a key and carrying what it needs from earlier lines in a few local variables.
 * Results are therefore sensitive to line order, and they are owned strings that do not point into
 * the input.
 */
#include "format_irm/session_scan.hpp"

#include <charconv>

#include "gridlune/platform/md5.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::format_irm {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

// The lines of the text (split at "\n", a "\r" before it dropped), as given.
template <class F> void for_each_line(std::string_view text, F&& fn) {
  std::size_t start = 0;
  // The bound is inclusive, so empty text gives one empty line, and text ending in a line break
  // gives an empty last line. The views passed to fn point into text.
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Only a "\r" followed by "\n" is dropped here; one at the very end of the text stays until
    // the callers trim the line.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos)
      break;
    start = nl + 1;
  }
}

// Accepts one leading plus sign and then digits only: "+5" gives 5, while "-1", "12a", "" and
// 4294967296, which is one too large, give none.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+')
    s.remove_prefix(1);
  if (s.empty())
    return std::nullopt;
  std::uint32_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size())
    return std::nullopt;
  return v;
}

std::string as_text(std::span<const std::uint8_t> bytes) {
  return support::utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The value after `key` when `line` starts with it.
std::optional<std::string> value_of(std::string_view line, std::string_view key) {
  // The keys carry their colon, so a longer key with the same beginning does not match. Since the
  // match is at the line's start, "SubSessionID:" is not taken for "SessionID:".
  if (!line.starts_with(key))
    return std::nullopt;
  return unquote_value(line.substr(key.size()));
}

void scan_unique_id(std::string_view line, std::optional<std::string>& id) {
  auto v = value_of(line, "SessionUniqueID:");
  if (!v)
    v = value_of(line, "SessionID:");
  // An empty value keeps the id found earlier; a later non-empty one replaces it, whichever of the
  // two keys it came from.
  if (v && !v->empty())
    id = std::move(*v);
}

} // namespace

std::string unquote_value(std::string_view text) {
  std::string_view t = trim(text);
  // The size test keeps a lone quote character from counting as both ends of a pair. Spaces inside
  // the quotes are kept, since trimming comes first.
  if (t.size() >= 2 &&
      ((t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"'))) {
    t = t.substr(1, t.size() - 2);
  }
  return std::string(t);
}

SessionKind parse_session_kind(std::string_view text) {
  std::string key;
  // Only ASCII letters are lowered. "Lone Qualify" becomes "lonequalify" and matches, while "Open
  // Qualify" becomes "openqualify", matches nothing as a whole, and is returned in its original
  // spelling.
  for (char c : trim(text)) {
    if (c == ' ' || c == '\t')
      continue;
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  using T = SessionKind::Type;
  static constexpr std::pair<std::string_view, T> kKinds[] = {{"practice", T::Practice},
                                                              {"qualify", T::Qualify},
                                                              {"race", T::Race},
                                                              {"warmup", T::Warmup},
                                                              {"test", T::Test},
                                                              {"lonepractice", T::LonePractice},
                                                              {"lonequalify", T::LoneQualify},
                                                              {"timetrial", T::TimeTrial}};
  for (const auto& [name, type] : kKinds)
    if (key == name)
      return SessionKind::of(type);
  return SessionKind::other_kind(std::string(text));
}

std::pair<std::vector<SessionEntry>, std::optional<std::string>>
parse_session_list(std::span<const std::uint8_t> session_info) {
  std::vector<SessionEntry> list;
  std::optional<std::string> id;
  std::optional<std::uint32_t> pending_num;
  std::optional<SessionKind> pending_kind;
  // An entry is listed only when it has both a readable number and a type; otherwise it is
  // dropped. Repeated numbers are each listed.
  const auto flush = [&] {
    if (pending_num && pending_kind)
      list.emplace_back(*pending_num, std::move(*pending_kind));
  };
  const std::string text = as_text(session_info);
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (line.starts_with("SessionUniqueID:") || line.starts_with("SessionID:")) {
      scan_unique_id(line, id);
    } else if (auto num = value_of(line, "- SessionNum:")) {
      // A new number ends the entry before it, so that entry is stored before the pending values
      // are overwritten. For session 0 Practice followed by session 1 Race, this call stores 0
      // when line "- SessionNum: 1" arrives.
      flush();
      pending_num = parse_u32(*num);
      pending_kind.reset();
    } else if (auto type = value_of(line, "SessionType:")) {
      // Later types within the same entry are ignored, as is a type before the first number.
      if (pending_num && !pending_kind)
        pending_kind = parse_session_kind(*type);
    }
  });
  // No further number follows the last entry, so it is stored here.
  flush();
  return {std::move(list), std::move(id)};
}

std::optional<std::string> scan_session_ids(std::span<const std::uint8_t> session_info) {
  std::optional<std::string> id;
  const std::string text = as_text(session_info);
  for_each_line(text, [&](std::string_view raw) { scan_unique_id(trim(raw), id); });
  return id;
}

SessionMeta extract_session_meta(std::span<const std::uint8_t> session_info) {
  SessionMeta meta;
  bool in_weekend = false;
  bool in_driver = false;
  // DriverCarIdx and a driver entry's CarIdx as numbers, -1 when absent (or not a u32), so two
  // absent values compare equal.
  std::int64_t driver_car_idx = -1;
  bool player = false;
  const auto index_of = [](std::string_view v) -> std::int64_t {
    const auto n = parse_u32(v);
    return n ? static_cast<std::int64_t>(*n) : -1;
  };
  const std::string text = as_text(session_info);
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = trim(raw);
    if (line.empty())
      return;
    // The untrimmed line is tested, as indentation decides the section. It has a first character
    // because its trimmed form is not empty.
    const bool indented = raw.front() == ' ' || raw.front() == '\t';
    if (!indented) {
      // A line without indentation ends the current section, whatever its key; blank lines were
      // skipped above and do not.
      in_weekend = line.starts_with("WeekendInfo:");
      in_driver = line.starts_with("DriverInfo:");
      if (in_driver) {
        driver_car_idx = -1;
        player = false;
      }
      return;
    }
    if (in_weekend) {
      static constexpr std::pair<std::string_view, std::optional<std::string> SessionMeta::*>
          kFields[] = {{"TrackName:", &SessionMeta::track_name},
                       {"TrackID:", &SessionMeta::track_id},
                       {"SeasonID:", &SessionMeta::season_id},
                       {"SeriesID:", &SessionMeta::series_id},
                       {"SubSessionID:", &SessionMeta::subsession_id}};
      for (const auto& [key, field] : kFields) {
        if (auto v = value_of(line, key)) {
          // For these fields the last line counts, and an empty one clears an earlier value.
          if (v->empty())
            (meta.*field).reset();
          else
            meta.*field = std::move(*v);
          break;
        }
      }
    } else if (in_driver) {
      if (auto v = value_of(line, "DriverCarIdx:")) {
        driver_car_idx = index_of(*v);
        player = false;
      } else if (auto car = value_of(line, "- CarIdx:")) {
        // The entry is compared with the DriverCarIdx read so far, so that key has to come before
        // the driver entries. With DriverCarIdx 3, the entry "- CarIdx: 2" turns player off and "-
        // CarIdx: 3" turns it on for the UserName that follows.
        player = index_of(*car) == driver_car_idx;
      } else if (auto name = value_of(line, "UserName:")) {
        // The first name found is kept, unlike the WeekendInfo fields.
        if (player && !name->empty() && !meta.driver_name)
          meta.driver_name = std::move(*name);
      }
    }
  });
  return meta;
}

std::optional<std::string> derive_session_key(std::string_view user_id, std::uint64_t time_ms,
                                              const SessionMeta& meta) {
  if (user_id.empty() || !meta.subsession_id || meta.subsession_id->empty())
    return std::nullopt;
  // User "u1", time 1000 and subsession "77" give the MD5 of "u1-1000-77".
  const std::string text =
      std::string(user_id) + "-" + std::to_string(time_ms) + "-" + *meta.subsession_id;
  return platform::md5_hex(std::string_view(text));
}

} // namespace gridlune::format_irm

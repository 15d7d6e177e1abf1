#include "format_ibt/file_meta.hpp"

#include "format_ibt/session_info.hpp"
#include "gridlune/support/text.hpp"
#include "session_info_internal.hpp"

namespace gridlune::format_ibt {

namespace {

std::string text_value(std::string_view line) {
  return std::string(line_value(line).value_or(""));
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

} // namespace

records::IbtFileMeta file_meta_from_session_info(std::string_view session_info) {
  FileMetaReader reader;
  reader.feed(session_info);
  return reader.finish();
}

void FileMetaReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (pending_.size() < kMaxLine)
      pending_.append(piece.substr(0, kMaxLine - pending_.size()));
    if (nl == std::string_view::npos)
      return;
    line(pending_);
    pending_.clear();
    bytes.remove_prefix(nl + 1);
  }
}

records::IbtFileMeta FileMetaReader::finish() {
  if (!finished_) {
    line(pending_);
    finished_ = true;
  }
  if (!sessions.empty()) {
    meta.session_name = sessions.back().name;
    if (current_session >= 0) {
      for (const auto& s : sessions) {
        if (s.num == current_session) {
          if (!s.name.empty())
            meta.session_name = s.name;
          break;
        }
      }
    }
  }
  if (!drivers.empty()) {
    const Driver* player = &drivers.front();
    if (driver_car_idx != -1) {
      for (const auto& d : drivers) {
        if (d.car_idx == driver_car_idx) {
          player = &d;
          break;
        }
      }
    }
    meta.car_screen_name = player->car_screen_name;
    meta.car_path = player->car_path;
    meta.car_id = player->car_id;
    meta.car_class_id = player->car_class_id;
    meta.driver_name = player->user_name;
    meta.driver_user_id = player->user_id;
    meta.car_number = player->car_number;
  }
  return meta;
}

void FileMetaReader::line(std::string_view latin1) {
  const std::string utf8 = support::latin1_to_utf8(latin1);
  std::string_view line = utf8;
  while (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  line = detail::trim_session_space(line);
  if (line.empty())
    return;

  if (starts_with(line, "WeekendInfo:")) {
    section = Section::kWeekend;
    return;
  }
  if (starts_with(line, "SessionInfo:")) {
    section = Section::kSession;
    return;
  }
  if (starts_with(line, "DriverInfo:")) {
    section = Section::kDriver;
    entry_open = false;
    return;
  }
  if (starts_with(line, "SplitTimeInfo:") || starts_with(line, "CarSetup:")) {
    section = Section::kIgnored;
    return;
  }

  switch (section) {
  case Section::kWeekend:
    if (starts_with(line, "TrackDisplayName:"))
      meta.track_name = text_value(line);
    if (starts_with(line, "TrackName:"))
      meta.track_short_name = text_value(line);
    if (starts_with(line, "TrackConfigName:"))
      meta.track_config = text_value(line);
    if (starts_with(line, "EventType:"))
      meta.event_type = text_value(line);
    if (starts_with(line, "TrackID:"))
      meta.track_id = line_value_i32(line);
    if (starts_with(line, "SeriesID:"))
      meta.series_id = line_value_i32(line);
    if (starts_with(line, "SeasonID:"))
      meta.season_id = line_value_i32(line);
    if (starts_with(line, "LeagueID:"))
      meta.league_id = line_value_i32(line);
    if (starts_with(line, "RaceWeek:"))
      meta.race_week = line_value_i32(line);
    if (starts_with(line, "SessionID:"))
      meta.session_id = line_value_i64(line);
    if (starts_with(line, "SubSessionID:"))
      meta.subsession_id = line_value_i64(line);
    break;
  case Section::kSession:
    if (starts_with(line, "CurrentSessionNum:"))
      current_session = line_value_i32(line);
    if (starts_with(line, "- SessionNum:"))
      sessions.push_back({line_value_i32(line), {}});
    if (starts_with(line, "SessionName:") && !sessions.empty()) {
      sessions.back().name = text_value(line);
    }
    break;
  case Section::kDriver:
    if (starts_with(line, "DriverCarIdx:"))
      driver_car_idx = line_value_i32(line);
    if (starts_with(line, "-") || starts_with(line, "Drivers:"))
      entry_open = false;
    if (starts_with(line, "- CarIdx:")) {
      drivers.push_back({});
      drivers.back().car_idx = line_value_i32(line);
      entry_open = true;
    }
    if (entry_open) {
      Driver& d = drivers.back();
      if (starts_with(line, "UserName:"))
        d.user_name = text_value(line);
      if (starts_with(line, "CarNumber:"))
        d.car_number = text_value(line);
      if (starts_with(line, "CarPath:"))
        d.car_path = text_value(line);
      if (starts_with(line, "CarScreenName:"))
        d.car_screen_name = text_value(line);
      if (starts_with(line, "UserID:"))
        d.user_id = line_value_i32(line);
      if (starts_with(line, "CarID:"))
        d.car_id = line_value_i32(line);
      if (starts_with(line, "CarClassID:"))
        d.car_class_id = line_value_i32(line);
    }
    break;
  case Section::kNone:
  case Section::kIgnored:
    break;
  }
}

} // namespace gridlune::format_ibt

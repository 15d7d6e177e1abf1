/*
 * Turns session-info text, given whole or in pieces, into one flat metadata record. feed cuts the
 * bytes into lines, and line decodes each to UTF-8 for the shared reader, which fills info. finish
 * hands over the last line, copies the fields and chooses one session and one driver, so it must
 * come after the final feed.
 */
#include "format_ibt/file_meta.hpp"

#include "format_ibt/session_info.hpp"
#include "gridlune/support/text.hpp"
#include "session_info_internal.hpp"

namespace gridlune::format_ibt {

// The session-info reader under the file-metadata rules, with what it has read so far.
struct FileMetaReader::Lines {
  // Declared before reader, which is built on it and writes into it.
  IbtSessionInfo info;
  detail::SessionLineReader reader{info, detail::SessionLineReader::Rules::kFileMeta};
};

namespace {

// The session's name: that of the current session when it is listed with a name, otherwise that
// of the last session listed.
std::string session_name(const IbtSessionInfo& info, bool current_known) {
  if (info.sessions.empty())
    return {};
  if (current_known && info.CurrentSessionNum >= 0) {
    for (const auto& s : info.sessions) {
      if (s.SessionNum == info.CurrentSessionNum) {
        if (!s.SessionName.empty())
          return s.SessionName;
        // A match without a name ends the search: with sessions 0 "A", 1 "", 2 "B" and current 1,
        // the result is "B".
        break;
      }
    }
  }
  return info.sessions.back().SessionName;
}

// The player's record: the first whose car index is DriverCarIdx, else the first record.
const IbtDriver* player(const IbtSessionInfo& info, bool car_idx_known) {
  if (info.drivers.empty())
    return nullptr;
  // The flag tells a car index of 0 that was read from the field's start value of 0; -1 also falls
  // back to the first record.
  if (car_idx_known && info.DriverCarIdx != -1) {
    for (const auto& d : info.drivers) {
      if (d.CarIdx == info.DriverCarIdx)
        return &d;
    }
  }
  return &info.drivers.front();
}

} // namespace

records::IbtFileMeta file_meta_from_session_info(std::string_view session_info) {
  FileMetaReader reader;
  reader.feed(session_info);
  return reader.finish();
}

FileMetaReader::FileMetaReader() : lines_(std::make_unique<Lines>()) {}

FileMetaReader::~FileMetaReader() = default;

void FileMetaReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    // Bytes past kMaxLine are dropped, but the search for the newline goes on, so memory stays
    // bounded and the next line starts in the right place.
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
  // The last line may lack a newline; the flag keeps a second call from reading it twice.
  if (!finished_) {
    line(pending_);
    finished_ = true;
  }
  const IbtSessionInfo& info = lines_->info;
  records::IbtFileMeta meta;
  meta.track_name = info.TrackDisplayName;
  meta.track_short_name = info.TrackName;
  meta.track_config = info.TrackConfigName;
  meta.event_type = info.EventType;
  meta.track_id = info.TrackID;
  meta.series_id = info.SeriesID;
  meta.season_id = info.SeasonID;
  meta.league_id = info.LeagueID;
  meta.race_week = info.RaceWeek;
  meta.session_id = info.SessionID;
  meta.subsession_id = info.SubSessionID;
  meta.session_name = session_name(info, lines_->reader.current_session_read());
  if (const IbtDriver* d = player(info, lines_->reader.driver_car_idx_read())) {
    meta.car_screen_name = d->CarScreenName;
    meta.car_path = d->CarPath;
    meta.car_id = d->CarID;
    meta.car_class_id = d->CarClassID;
    meta.driver_name = d->UserName;
    meta.driver_user_id = d->UserID;
    meta.car_number = d->CarNumber;
  }
  return meta;
}

void FileMetaReader::line(std::string_view latin1) {
  lines_->reader.line(support::latin1_to_utf8(latin1));
}

} // namespace gridlune::format_ibt

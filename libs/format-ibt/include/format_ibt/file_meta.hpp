#pragma once
// The file metadata of an IBT file's session-info text: track, session, car and driver.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/records/lap_split.hpp"

namespace gridlune::format_ibt {

// The file metadata of a session-info text (bytes as stored, ISO-8859-1), without the two
// last-frame fields (lapBestLap, lapBestLapTime).
records::IbtFileMeta file_meta_from_session_info(std::string_view session_info);

// The same read from session-info bytes that come in pieces, so that the text never has to be
// held whole: feed() the pieces in order, then finish() once. A line longer than kMaxLine keeps
// only its first kMaxLine bytes (no key read comes near that), so a hostile text without line
// feeds costs no more memory than that.
class FileMetaReader {
public:
  static constexpr std::size_t kMaxLine = std::size_t{1} << 16;

  void feed(std::string_view bytes);
  records::IbtFileMeta finish();

private:
  enum class Section { kNone, kWeekend, kSession, kDriver, kIgnored };
  struct Session {
    std::int32_t num = 0;
    std::string name;
  };
  struct Driver {
    std::int32_t car_idx = 0;
    std::string user_name, car_number, car_path, car_screen_name;
    std::int32_t user_id = 0, car_id = 0, car_class_id = 0;
  };

  // One line (ISO-8859-1 bytes, without the line feed).
  void line(std::string_view latin1);

  records::IbtFileMeta meta;
  Section section = Section::kNone;
  std::int32_t current_session = -1;
  std::int32_t driver_car_idx = -1;
  std::vector<Session> sessions;
  std::vector<Driver> drivers;
  bool entry_open = false;
  std::string pending_;
  bool finished_ = false;
};

} // namespace gridlune::format_ibt

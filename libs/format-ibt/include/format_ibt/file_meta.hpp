#pragma once
// The file metadata of an IBT file's session-info text: track, session, car and driver.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gridlune/records/lap_split.hpp"

namespace gridlune::format_ibt {

// The file metadata of a session-info text (bytes as stored, ISO-8859-1), without the two
// last-frame fields (lapBestLap, lapBestLapTime). Read by the session-info reader under its
// file-metadata rules.
records::IbtFileMeta file_meta_from_session_info(std::string_view session_info);

// The same read from session-info bytes that come in pieces, so that the text never has to be
// held whole: feed() the pieces in order, then finish() once. A line longer than kMaxLine keeps
// only its first kMaxLine bytes (no key read comes near that), so a hostile text without line
// feeds costs no more memory than that.
class FileMetaReader {
public:
  static constexpr std::size_t kMaxLine = std::size_t{1} << 16;

  FileMetaReader();
  ~FileMetaReader();
  FileMetaReader(const FileMetaReader&) = delete;
  FileMetaReader& operator=(const FileMetaReader&) = delete;

  void feed(std::string_view bytes);
  records::IbtFileMeta finish();

private:
  struct Lines;

  // One line (ISO-8859-1 bytes, without the line feed).
  void line(std::string_view latin1);

  std::unique_ptr<Lines> lines_;
  std::string pending_;
  bool finished_ = false;
};

} // namespace gridlune::format_ibt

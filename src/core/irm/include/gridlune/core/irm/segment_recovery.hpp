#pragma once
// Segments a crash left behind in the recordings folder.
//
// A segment is queued only after its file has been closed, so a process killed in between leaves
// a file that nothing would ever upload, and the segment open at the kill is left unfinished. To
// queue such files under the session and part number they would have had, every recording
// session keeps a note beside its segments while it runs, "<base>.session.json", holding the
// metadata its segments are uploaded under; the note goes once the session's last segment is
// queued. At start-up, before any capture, every segment file of a noted session that the queue
// does not name is queued (a segment cut short inside a record is first cut back to its last
// whole record, as the writer does after a failed write), then the notes are removed. Files
// without a note, with an unreadable header, and anything that is not a segment file are left
// alone; nothing outside the recordings folder is looked at.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/core/records/upload_queue.hpp"

namespace gridlune::core::irm {

class UploadQueue;

// "<dir>/<base>.session.json".
std::filesystem::path session_note_path(const std::filesystem::path& recordings_dir,
                                        std::string_view base_name);
// Written whole (through a temporary file) before the session's first segment is created.
std::expected<void, std::string> write_session_note(const std::filesystem::path& recordings_dir,
                                                    std::string_view base_name,
                                                    const records::IrmPartMeta& meta);
// Once every segment of the session is queued. A missing note is not an error.
void remove_session_note(const std::filesystem::path& recordings_dir, std::string_view base_name);

// "<base>_<number>.irm" split into its base name and number; none for any other name.
struct SegmentName {
  std::string base;
  std::uint32_t number = 0;
};
std::optional<SegmentName> parse_segment_name(std::string_view file_name);

struct RecoveryReport {
  std::vector<std::filesystem::path> queued;  // segment files queued now, in name order
  std::vector<std::filesystem::path> cut;     // of those, the ones cut back to a whole record
  std::vector<std::filesystem::path> skipped; // noted segments that could not be read
  std::size_t notes_removed = 0;
};

// Queues the left-behind segments of noted sessions. Must run before this process records
// anything, and only by the process that owns the queue.
RecoveryReport recover_unqueued_segments(UploadQueue& queue);

} // namespace gridlune::core::irm

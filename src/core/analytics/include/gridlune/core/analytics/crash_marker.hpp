#pragma once
// The crash marker ("session.json" in the analytics folder): written when a run starts, marked
// when a crash of the run has been queued, emptied at a normal exit. A marker that the previous
// run of the same version left full and unmarked means that run ended abnormally (killed, or a
// fatal fault the crash hook could not report). The file stays open and exclusively locked for
// the whole run, so a second instance of the program sits crash detection out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "gridlune/core/analytics/owner_mutex.hpp"
#include "gridlune/core/records/analytics.hpp"
#include "gridlune/platform/file_lock.hpp"

namespace gridlune::core::analytics {

using records::MarkerContent;

inline constexpr std::string_view kMarkerFileName = "session.json";
// The most of the marker read: its content is under a hundred bytes.
inline constexpr std::size_t kMarkerFileLimit = 4096;

// This run's hold on the marker file. Inactive (no file) when the file could not be opened or
// locked: the run then neither writes nor empties it.
class SessionMarker {
public:
  SessionMarker(std::optional<platform::LockableFile> file, std::uint64_t started_at_ms)
      : file_(std::move(file)), started_at_ms_(started_at_ms) {}
  SessionMarker(const SessionMarker&) = delete;
  SessionMarker& operator=(const SessionMarker&) = delete;

  bool active() const noexcept { return file_.has_value(); }
  // This run's start, milliseconds since the Unix epoch.
  std::uint64_t started_at_ms() const noexcept { return started_at_ms_; }
  // True on the thread that holds the marker's lock now (the crash hook must not wait for it).
  bool locked_by_this_thread() const noexcept { return mutex_.held_by_this_thread(); }

  friend void write_marker(SessionMarker& marker, const MarkerContent& content);
  friend void mark_clean_exit(SessionMarker& marker);

private:
  mutable OwnerMutex mutex_;
  std::optional<platform::LockableFile> file_;
  std::uint64_t started_at_ms_;
};

struct MarkerOpening {
  std::unique_ptr<SessionMarker> marker;
  // The previous run of this version ended without a normal exit and without a reported crash.
  bool previous_unclean = false;
  // That run's start (meaningful when previous_unclean).
  std::uint64_t previous_started_at_ms = 0;
};

// Opens and locks `folder`/session.json (creating both when missing), learns what the previous
// run left in it and writes this run's content {now_ms, version, false}. Never fails: a marker
// that cannot be opened or locked is inactive, with a log line. Anything at the name that is not
// a regular file of its own (a symbolic link, a folder, a FIFO or device, a file with other hard
// links) is never followed or read: it is moved to "session.json.bad" with a warning and a new
// marker is made. Content over kMarkerFileLimit counts as unparsable (a warning; no report).
MarkerOpening open_session_marker(const std::filesystem::path& folder, std::string_view version,
                                  std::uint64_t now_ms);

// Rewrites the file with `content` (length 0, then the compact JSON from the start). Nothing when
// the marker is inactive; failures are logged.
void write_marker(SessionMarker& marker, const MarkerContent& content);

// Records that this run's crash has been queued, so the next run does not report it again.
void mark_panic_recorded(SessionMarker& marker, std::string_view version);

// Empties the file at a normal exit. Nothing when the marker is inactive; failures are logged.
void mark_clean_exit(SessionMarker& marker);

} // namespace gridlune::core::analytics

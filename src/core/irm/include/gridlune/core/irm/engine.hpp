#pragma once
// The per-frame decisions of live recording: from the live source's session state it derives
// the session events, starts and ends a recording session on them, writes the frames of an
// active session and hands every closed segment, with the session's metadata and a running part
// index, to the uploader. Only races are recorded, from the parade laps to the chequered flag,
// for a logged-in user, and only when the session can be identified.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format_irm/layout.hpp"
#include "format_irm/writer.hpp"
#include "gridlune/core/irm/session_recorder.hpp"
#include "gridlune/core/records/upload_queue.hpp"
#include "gridlune/platform/clock.hpp"
#include "irsdk/live_source.hpp"

namespace gridlune::core::irm {

inline constexpr std::string_view kEngineLogTarget = "gridlune_pc_lib::core::irm::engine";
// The size cap of one segment file.
inline constexpr std::uint64_t kSegmentMaxBytes = 64ull * 1024 * 1024;

// Where closed segments go: the upload queue implements it.
class IrmPartSink {
public:
  virtual ~IrmPartSink() = default;
  // One closed segment of a session, with the session's metadata and its 0-based index.
  virtual void enqueue_part(const std::filesystem::path& path, const records::IrmPartMeta& meta,
                            std::uint32_t part_index) = 0;
  // A new session started: the count of uploaded parts shown to the interface begins anew.
  virtual void reset_uploaded_parts() = 0;
};

// The logged-in user's id, or none.
using CredentialProvider = std::function<std::optional<std::string>()>;

struct SessionEvent {
  enum class Kind {
    Connected,
    Disconnected,
    ReplayStarted,
    ReplayStopped,
    SessionTypeChanged, // old_kind → new_kind
    UniqueIdChanged,    // old_id → new_id
    SessionStarted,
    SessionFinished,
    SessionEnded,
  };
  Kind kind;
  format_irm::SessionKind old_kind{};
  format_irm::SessionKind new_kind{};
  std::string old_id;
  std::string new_id;

  static SessionEvent of(Kind kind) { return SessionEvent{kind, {}, {}, {}, {}}; }
  static SessionEvent type_changed(format_irm::SessionKind from, format_irm::SessionKind to) {
    return SessionEvent{Kind::SessionTypeChanged, std::move(from), std::move(to), {}, {}};
  }
  static SessionEvent id_changed(std::string from, std::string to) {
    return SessionEvent{Kind::UniqueIdChanged, {}, {}, std::move(from), std::move(to)};
  }
  bool operator==(const SessionEvent&) const = default;
};

struct ChangeTracker {
  std::optional<std::string> last_unique_id;
  std::optional<format_irm::SessionKind> last_kind;
  bool was_connected = false;
  bool was_replay = false;
  bool blocked = false;
  bool in_session = false;
};

// The events of one frame; updates the tracker.
std::vector<SessionEvent> detect_changes(ChangeTracker& tracker,
                                         const irsdk::CaptureSource& source);

class IrmEngine {
public:
  IrmEngine(std::filesystem::path recordings_dir, std::shared_ptr<IrmPartSink> uploader,
            CredentialProvider credential_provider, std::uint64_t max_bytes = kSegmentMaxBytes,
            platform::Clock& clock = platform::system_clock(),
            format_irm::SegmentFiles& files = format_irm::system_segment_files());

  // Handles one frame: its events, then (in an active session, no replay playing) the write
  // and the hand-off of the segments closed so far. An error text when ending or starting a
  // session or writing the frame failed. A recorder left without a writer ends the session.
  std::expected<std::vector<SessionEvent>, std::string>
  feed(const irsdk::CaptureSource& source, const format_irm::IrmLayout& layout,
       const format_irm::CapturedFrame& frame);
  // Ends the active session, handing off its remaining segments. When closing the last segment
  // fails, the segments closed whole before are still handed off and the error is returned.
  std::expected<void, std::string> end_session();

  bool has_active_session() const noexcept { return active_.has_value(); }
  const ChangeTracker& tracker() const noexcept { return tracker_; }

private:
  struct ActiveSession {
    SessionRecorder recorder;
    records::IrmPartMeta meta;
    std::uint32_t next_part_index = 0;
    std::string base_name; // of its segment files and its note
  };
  std::expected<void, std::string> start_session(const irsdk::CaptureSource& source,
                                                 const format_irm::IrmLayout& layout);
  void hand_off(ActiveSession& session, std::vector<std::filesystem::path> paths);

  std::filesystem::path recordings_dir_;
  ChangeTracker tracker_;
  std::optional<ActiveSession> active_;
  std::shared_ptr<IrmPartSink> uploader_;
  CredentialProvider credential_provider_;
  std::uint64_t max_bytes_;
  platform::Clock* clock_;
  format_irm::SegmentFiles* files_;
};

} // namespace gridlune::core::irm

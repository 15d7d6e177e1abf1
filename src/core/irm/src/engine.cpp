/*
 * Turns the simulator's state into recorded race sessions. Each fed frame is first compared with
 * the tracked state, which yields events; these open or close the active session before the frame
 * itself is written. Segments the recorder has closed go to the uploader under the session's
 * metadata with a running part index. A session note is written before the first segment and
 * removed only after a clean finish, so a crash in between can be recovered from.
 */
#include "gridlune/core/irm/engine.hpp"

#include <system_error>

#include "gridlune/core/irm/segment_recovery.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::core::irm {

using format_irm::SessionKind;
using irsdk::SessionPhase;
using Kind = SessionEvent::Kind;

// Compares the source with the tracker and updates the tracker as it goes, so a change is reported
// once. The order counts: connection and replay come first and can end the check early, then kind
// and id, then the race window, which relies on `blocked` and `in_session` as the earlier steps
// left them.
std::vector<SessionEvent> detect_changes(ChangeTracker& t, const irsdk::CaptureSource& source) {
  std::vector<SessionEvent> events;
  const bool c = source.is_connected();
  const bool r = source.is_replay_playing();
  const SessionKind k = source.session_type();
  const SessionPhase s = source.session_state();

  if (c != t.was_connected) {
    events.push_back(SessionEvent::of(c ? Kind::Connected : Kind::Disconnected));
    t.was_connected = c;
  }
  if (r != t.was_replay) {
    events.push_back(SessionEvent::of(r ? Kind::ReplayStarted : Kind::ReplayStopped));
    t.was_replay = r;
  }
  if (!c) {
    if (t.in_session)
      events.push_back(SessionEvent::of(Kind::SessionEnded));
    // The id is forgotten, so the first one seen after a reconnect is not taken for a change.
    // last_kind stays, so a different kind after the reconnect is still reported.
    t.blocked = false;
    t.in_session = false;
    t.last_unique_id.reset();
    return events;
  }
  // While a replay plays, kind, unique id and the race window are not looked at.
  if (r)
    return events;

  if (t.last_kind && *t.last_kind != k) {
    events.push_back(SessionEvent::type_changed(*t.last_kind, k));
    t.blocked = false;
  }
  t.last_kind = k;

  const auto u = source.session_unique_id();
  bool id_changed = false;
  // Only two known ids in consecutive checks are compared; a first id, or one following a missing
  // id, raises no event.
  if (t.last_unique_id && u && *t.last_unique_id != *u) {
    events.push_back(SessionEvent::id_changed(*t.last_unique_id, *u));
    if (t.in_session) {
      events.push_back(SessionEvent::of(Kind::SessionEnded));
      t.in_session = false;
    }
    t.blocked = false;
    id_changed = true;
  }
  t.last_unique_id = u;

  const bool race = k == SessionKind::of(SessionKind::Type::Race);
  const bool in_window =
      s == SessionPhase::ParadeLaps || s == SessionPhase::Racing || s == SessionPhase::Checkered;
  // Leaving the window also lifts the block, so the next entry into it can start a session again.
  if (!race || !in_window) {
    if (t.in_session)
      events.push_back(SessionEvent::of(Kind::SessionEnded));
    t.blocked = false;
    t.in_session = false;
    return events;
  }
  if (t.in_session) {
    if (s == SessionPhase::Checkered) {
      events.push_back(SessionEvent::of(Kind::SessionFinished));
      // The block outlasts the flag: phases Racing, Checkered, Racing give started, finished, then
      // nothing, because the second Racing finds `blocked` set.
      t.blocked = true;
      t.in_session = false;
    }
    return events;
  }
  // Never in the frame in which the id changed, never on arriving at the flag, never again
  // until the window is left or the session changes.
  if (id_changed)
    return events;
  if (s == SessionPhase::Checkered) {
    t.blocked = true;
    return events;
  }
  if (t.blocked)
    return events;
  events.push_back(SessionEvent::of(Kind::SessionStarted));
  t.in_session = true;
  return events;
}

IrmEngine::IrmEngine(std::filesystem::path recordings_dir, std::shared_ptr<IrmPartSink> uploader,
                     CredentialProvider credential_provider, std::uint64_t max_bytes,
                     platform::Clock& clock, format_irm::SegmentFiles& files)
    : recordings_dir_(std::move(recordings_dir)), uploader_(std::move(uploader)),
      credential_provider_(std::move(credential_provider)), max_bytes_(max_bytes), clock_(&clock),
      files_(&files) {}

// Paths must come in recording order, since the index follows their position: with next_part_index
// at 2, three paths become parts 2, 3 and 4. The index advances even if there is no uploader or
// the part is refused, so later parts keep their numbers.
void IrmEngine::hand_off(ActiveSession& session, std::vector<std::filesystem::path> paths) {
  for (auto& p : paths) {
    if (uploader_)
      uploader_->enqueue_part(p, session.meta, session.next_part_index);
    ++session.next_part_index;
  }
}

std::expected<std::vector<SessionEvent>, std::string>
IrmEngine::feed(const irsdk::CaptureSource& source, const format_irm::IrmLayout& layout,
                const format_irm::CapturedFrame& frame) {
  // The tracker has already moved on when an event below fails, so the same event is not raised
  // again on the next frame.
  auto events = detect_changes(tracker_, source);
  for (const auto& e : events) {
    if (e.kind == Kind::SessionFinished || e.kind == Kind::SessionEnded) {
      // Ending comes before writing, so the frame that ends a session is not recorded, while the
      // frame that starts one is its first.
      GL_RETURN_IF_ERROR(end_session());
    } else if (e.kind == Kind::SessionStarted) {
      GL_RETURN_IF_ERROR(start_session(source, layout));
    }
  }
  // A replay leaves the session open and only skips its frames; recording resumes in the same
  // session afterwards.
  if (active_ && !source.is_replay_playing()) {
    auto written = active_->recorder.write_frame(layout, frame);
    // Done before the error check, because a failed write may still have closed earlier segments
    // whole.
    hand_off(*active_, active_->recorder.take_closed());
    if (!written) {
      // Without a writer every later frame would fail the same way: end the session, so its
      // finished segments are handed off now.
      if (!active_->recorder.has_writer())
        (void)end_session();
      return std::unexpected(written.error());
    }
  }
  return events;
}

// Success does not mean that recording began: without a login, a session id or a derivable key it
// returns normally with active_ empty, and feed then writes nothing for this session. Errors are
// kept for a zero size limit, the folder and the recorder.
std::expected<void, std::string> IrmEngine::start_session(const irsdk::CaptureSource& source,
                                                          const format_irm::IrmLayout& layout) {
  const auto user_id = credential_provider_ ? credential_provider_() : std::nullopt;
  if (!user_id || user_id->empty()) {
    logging::info(kEngineLogTarget, "未登录，跳过本场 IRM 采集");
    return {};
  }
  // The id in the layout's session text is preferred; the source's own is the fallback.
  auto unique_id = format_irm::scan_session_ids(layout.session_info);
  if (!unique_id)
    unique_id = source.session_unique_id();
  if (!unique_id) {
    logging::warn(kEngineLogTarget, "会话无唯一 ID，跳过采集（宁可少录不误录）");
    return {};
  }
  const auto meta = format_irm::extract_session_meta(layout.session_info);
  const std::uint64_t now_ms = clock_->unix_ms();
  const auto session_id = format_irm::derive_session_key(*user_id, now_ms, meta);
  if (!session_id) {
    logging::warn(kEngineLogTarget, "无法派生 file-irm sessionId（缺 subsessionId），跳过本场采集");
    return {};
  }
  logging::info(kEngineLogTarget, "开始录制会话 {}（sessionId={}）", *unique_id, *session_id);
  if (max_bytes_ == 0)
    return std::unexpected("单文件上限必须大于 0");
  std::error_code ec;
  std::filesystem::create_directories(recordings_dir_, ec);
  if (ec)
    return std::unexpected("创建录制目录失败: " + platform::os_error_text(ec));
  const auto zoned = platform::local_time_at(static_cast<std::int64_t>(clock_->unix_ms() / 1000));
  const auto started_at = zoned ? zoned->local : platform::local_now();
  records::IrmPartMeta part_meta;
  part_meta.session_id = *session_id;
  part_meta.driver_name = meta.driver_name.value_or("");
  part_meta.track_name = meta.track_name.value_or("");
  part_meta.track_id = meta.track_id.value_or("");
  part_meta.season_id = meta.season_id.value_or("");
  part_meta.series_id = meta.series_id.value_or("");
  part_meta.subsession_id = meta.subsession_id.value_or("");
  // The note lets the next start queue a segment this process closed but could not queue (or
  // left open) when it died; it is written before the first segment exists.
  std::string base_name =
      free_base_name(recordings_dir_, recording_base_name(*unique_id, started_at));
  if (auto noted = write_session_note(recordings_dir_, base_name, part_meta); !noted)
    logging::warn(kEngineLogTarget, "写入录制会话记录失败（崩溃后遗留的分片将不会自动上传）: {}",
                  noted.error());
  // The paths list and file counter are new for each session, so numbering does not run on from
  // the previous one.
  auto recorder = SessionRecorder::open_named(
      recordings_dir_, base_name, started_at, std::make_shared<CreatedPaths>(),
      std::make_shared<std::atomic<std::uint32_t>>(0), max_bytes_, layout, *files_);
  if (!recorder) {
    // No recording came of this note, so it must not stay behind for the next start.
    remove_session_note(recordings_dir_, base_name);
    return std::unexpected(recorder.error());
  }
  if (uploader_)
    uploader_->reset_uploaded_parts();
  active_.emplace(
      ActiveSession{std::move(*recorder), std::move(part_meta), 0, std::move(base_name)});
  return {};
}

// Does nothing without an active session, so the capture loop can call it on exit even if feed has
// already ended the session.
std::expected<void, std::string> IrmEngine::end_session() {
  if (!active_)
    return {};
  ActiveSession session = std::move(*active_);
  // Cleared before finishing, so a failed close cannot leave a half-ended session to which later
  // frames would be written.
  active_.reset();
  auto finished = session.recorder.finish();
  if (!finished) {
    // The segments closed whole before the failure are complete files: they still go.
    hand_off(session, session.recorder.take_closed());
    return std::unexpected(finished.error());
  }
  hand_off(session, std::move(*finished));
  // Every segment is queued now. After a failed close the note stays, so that the next start
  // still queues what the unclosed segment holds.
  remove_session_note(recordings_dir_, session.base_name);
  return {};
}

} // namespace gridlune::core::irm

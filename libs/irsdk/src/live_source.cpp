/*
 * Follows the simulator's shared memory: connects, waits for frames and keeps a copy of the latest
 * one with the session state read from it. connect must have succeeded before poll can deliver,
 * and a Frame outcome is then collected with take_frame or take_frame_into, at most once per
 * frame. The session text is parsed again when its marker or the layout generation moves, and the
 * layout is cached under the same two keys.
 */
#include "irsdk/live_source.hpp"

#include <tuple>

#include "gridlune/logging/log.hpp"

namespace gridlune::irsdk {

// A missing value and 0 both give Invalid, while a number outside 0 to 6 gives Unknown.
SessionPhase session_phase_of(std::optional<std::int32_t> value) {
  if (!value)
    return SessionPhase::Invalid;
  switch (*value) {
  case 0:
    return SessionPhase::Invalid;
  case 1:
    return SessionPhase::GetInCar;
  case 2:
    return SessionPhase::Warmup;
  case 3:
    return SessionPhase::ParadeLaps;
  case 4:
    return SessionPhase::Racing;
  case 5:
    return SessionPhase::Checkered;
  case 6:
    return SessionPhase::CoolDown;
  default:
    return SessionPhase::Unknown;
  }
}

SessionVars read_session_vars(const FrameView& frame,
                              const std::vector<format_irm::SessionEntry>& list,
                              const std::optional<std::string>& text_unique_id) {
  SessionVars v;
  const auto replay = get_bool(frame, "IsReplayPlaying");
  v.replay_playing = replay && *replay;
  const auto state = get_int(frame, "SessionState");
  v.state = session_phase_of(state ? std::optional(*state) : std::nullopt);
  if (const auto num = get_int(frame, "SessionNum")) {
    // A negative number is looked up as session 0. If the list has no such number, kind keeps its
    // default.
    const auto n = static_cast<std::uint32_t>(*num < 0 ? 0 : *num);
    for (const auto& [number, kind] : list) {
      if (number == n) {
        v.kind = kind;
        break;
      }
    }
  }
  // The id from the session text wins; the frame's variable is only a fallback.
  if (text_unique_id) {
    v.unique_id = text_unique_id;
  } else if (const auto id = get_int(frame, "SessionUniqueID")) {
    v.unique_id = std::to_string(*id);
  }
  return v;
}

// A failed first attempt is only logged: the object stays usable and connect can be called again.
// The SDK is held by pointer and must outlive the source.
IrmSource::IrmSource(IrsdkConfig config, SdkSystem& sdk) : config_(config), sdk_(&sdk) {
  if (auto c = connect(); !c)
    logging::info(kSourceLogTarget, "共享内存未就绪（iRacing 未启动？），进入监听重试: {}",
                  c.error());
}

std::expected<void, std::string> IrmSource::connect() {
  // A fresh connection is kept. A stale one stays in place until a new one has opened, so a failed
  // attempt changes nothing.
  if (connection_ && is_fresh(*connection_))
    return {};
  auto c = open_irsdk(config_, *sdk_);
  if (!c)
    return std::unexpected(c.error().to_string());
  marker_seen_ = c->session_info_marker();
  generation_seen_ = c->layout_generation();
  std::tie(sessions_, text_unique_id_) = format_irm::parse_session_list(c->session_info());
  // The new connection could show the same generation and marker as the old one, which would make
  // the cached layout look current.
  layout_.reset();
  connection_ = std::move(*c);
  vars_ = SessionVars{};
  return {};
}

// Does not reconnect by itself: after NotConnected the caller has to call connect.
PollOutcome IrmSource::poll(std::uint32_t timeout_ms) {
  if (!connection_)
    return PollOutcome::NotConnected;
  const auto got = wait_for_frame(*connection_, timeout_ms);
  if (got.kind == FrameWaitKind::Timeout)
    return PollOutcome::Timeout;
  if (got.kind == FrameWaitKind::Disconnected)
    return PollOutcome::NotConnected;
  // A new counter, or the variables read anew (a simulator that started again in the same
  // memory counts from the start: its counter may equal the old one).
  if (connection_->session_info_marker() != marker_seen_ ||
      connection_->layout_generation() != generation_seen_) {
    marker_seen_ = connection_->session_info_marker();
    generation_seen_ = connection_->layout_generation();
    std::tie(sessions_, text_unique_id_) =
        format_irm::parse_session_list(connection_->session_info());
  }
  // Has to follow the refresh above, or a new session number would be looked up in the old list.
  vars_ = read_session_vars(connection_->frame_view(), sessions_, text_unique_id_);
  // A frame that nobody took is overwritten here, so only the newest is kept.
  last_bytes_.assign(got.frame->data.begin(), got.frame->data.end());
  last_tick_ = got.frame->tick;
  has_frame_ = true;
  return PollOutcome::Frame;
}

std::optional<IrmSource::Frame> IrmSource::take_frame() {
  if (!has_frame_)
    return std::nullopt;
  has_frame_ = false;
  return Frame{std::move(last_bytes_), last_tick_};
}

bool IrmSource::take_frame_into(std::vector<std::uint8_t>& bytes, std::int32_t& tick) {
  if (!has_frame_)
    return false;
  has_frame_ = false;
  // The caller's old buffer becomes the target of the next poll, so two vectors can alternate
  // without new allocations once both are large enough.
  bytes.swap(last_bytes_);
  tick = last_tick_;
  return true;
}

std::shared_ptr<const format_irm::IrmLayout> IrmSource::layout() {
  if (!connection_ || !is_fresh(*connection_))
    return nullptr;
  // The session-info text is part of the key: a header must carry the text of the session it
  // records, not the one seen when the variables were last laid out.
  if (layout_ && layout_generation_ == connection_->layout_generation() &&
      layout_marker_ == connection_->session_info_marker())
    return layout_;
  // Builds a new object instead of changing the cached one, because earlier callers may still hold
  // that one.
  auto l = std::make_shared<format_irm::IrmLayout>();
  // Without the clamp, -1 would turn into 4294967295.
  const auto non_negative = [](std::int32_t v) {
    return static_cast<std::uint32_t>(v < 0 ? 0 : v);
  };
  for (const auto& h : connection_->vars().headers())
    l->var_headers.push_back({h.name(), h.description(), h.unit(), non_negative(h.type),
                              non_negative(h.offset), non_negative(h.count), h.count_as_time != 0});
  l->session_info = connection_->session_info();
  l->ver = non_negative(connection_->header().ver);
  l->tick_rate = non_negative(connection_->header().tick_rate);
  layout_ = std::move(l);
  layout_generation_ = connection_->layout_generation();
  layout_marker_ = connection_->session_info_marker();
  return layout_;
}

bool IrmSource::is_connected() const {
  return connection_ && is_fresh(*connection_);
}

} // namespace gridlune::irsdk

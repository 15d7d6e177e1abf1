#pragma once
// The live side of the IRM format: a connection of its own to the simulator's shared memory
// that waits for frames, keeps the last one, reads the per-frame session variables that decide
// recording, and builds the IrmLayout that heads every segment.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format_irm/layout.hpp"
#include "format_irm/session_scan.hpp"
#include "irsdk/connection.hpp"

namespace gridlune::format_irm {

inline constexpr std::string_view kSourceLogTarget = "format_irm::content::source";

// The simulator's "SessionState": 0 (or unreadable) Invalid, 1 GetInCar, 2 Warmup,
// 3 ParadeLaps, 4 Racing, 5 Checkered, 6 CoolDown, anything else Unknown.
enum class SessionPhase {
  Invalid,
  GetInCar,
  Warmup,
  ParadeLaps,
  Racing,
  Checkered,
  CoolDown,
  Unknown
};
SessionPhase session_phase_of(std::optional<std::int32_t> value);

struct SessionVars {
  std::optional<std::string> unique_id;
  SessionKind kind = SessionKind::other_kind({});
  SessionPhase state = SessionPhase::Invalid;
  bool replay_playing = false;
};

// The live source as the IRM engine reads it.
class CaptureSource {
public:
  virtual ~CaptureSource() = default;
  virtual bool is_connected() const = 0;
  virtual bool is_replay_playing() const = 0;
  virtual SessionKind session_type() const = 0;
  virtual SessionPhase session_state() const = 0;
  virtual std::optional<std::string> session_unique_id() const = 0;
};

enum class PollOutcome { Frame, Timeout, NotConnected };

// The session variables of one frame: "IsReplayPlaying" (false when unreadable),
// "SessionState", the kind of the listed session numbered "SessionNum" (a negative number counts
// as 0; Other with the empty text when unlisted or unreadable), and the unique id: the text's
// when there is one, else "SessionUniqueID" in decimal.
SessionVars read_session_vars(const irsdk::FrameView& frame, const std::vector<SessionEntry>& list,
                              const std::optional<std::string>& text_unique_id);

class IrmSource final : public CaptureSource {
public:
  // Tries to connect at once; a failure is logged at INFO and the source starts unconnected.
  explicit IrmSource(irsdk::IrsdkConfig config, irsdk::SdkSystem& sdk = irsdk::system_sdk());

  // Keeps a fresh connection; otherwise opens a new one (the reader's error text on failure,
  // the source unchanged), reads its session list, clears the layout and resets the variables.
  std::expected<void, std::string> connect();
  std::expected<void, std::string> reconnect() { return connect(); }

  PollOutcome poll(std::uint32_t timeout_ms);

  struct Frame {
    std::vector<std::uint8_t> bytes;
    std::int32_t tick = 0;
  };
  // The last frame, leaving none.
  std::optional<Frame> take_frame();
  // The same without allocating: the last frame's bytes are swapped into `bytes` (whose old
  // buffer the source reuses); false, nothing changed, when no frame is held.
  bool take_frame_into(std::vector<std::uint8_t>& bytes, std::int32_t& tick);

  // The layout of the current connection: rebuilt when the reader reads the variable headers
  // again or the session-info text changes; none without a fresh connection. Shared, not
  // copied: it holds the whole session-info region.
  std::shared_ptr<const IrmLayout> layout();

  bool is_connected() const override;
  bool is_replay_playing() const override { return vars_.replay_playing; }
  SessionKind session_type() const override { return vars_.kind; }
  SessionPhase session_state() const override { return vars_.state; }
  std::optional<std::string> session_unique_id() const override { return vars_.unique_id; }

private:
  irsdk::IrsdkConfig config_;
  irsdk::SdkSystem* sdk_;
  std::optional<irsdk::IrsdkConnection> connection_;
  std::vector<SessionEntry> sessions_;
  std::optional<std::string> text_unique_id_;
  std::optional<std::int32_t> marker_seen_;
  std::uint64_t generation_seen_ = 0;
  SessionVars vars_;
  std::vector<std::uint8_t> last_bytes_;
  std::int32_t last_tick_ = 0;
  bool has_frame_ = false;
  std::shared_ptr<const IrmLayout> layout_;
  std::uint64_t layout_generation_ = 0;
  std::optional<std::int32_t> layout_marker_;
};

} // namespace gridlune::format_irm

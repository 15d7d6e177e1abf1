#pragma once
// The live source of IRM recording: a connection of its own to the simulator's shared memory
// that waits for frames, keeps the last one, reads the per-frame session variables that decide
// recording, and builds the IrmLayout (libs/format-irm) that heads every segment.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format_irm/layout.hpp"
#include "format_irm/session_scan.hpp"
#include "irsdk/connection.hpp"
#include "irsdk/frame.hpp"

namespace gridlune::irsdk {

// The log target of the source (the name it has always logged under).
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
  format_irm::SessionKind kind = format_irm::SessionKind::other_kind({});
  SessionPhase state = SessionPhase::Invalid;
  bool replay_playing = false;
};

// The live source as the IRM engine reads it.
class CaptureSource {
public:
  virtual ~CaptureSource() = default;
  virtual bool is_connected() const = 0;
  virtual bool is_replay_playing() const = 0;
  virtual format_irm::SessionKind session_type() const = 0;
  virtual SessionPhase session_state() const = 0;
  virtual std::optional<std::string> session_unique_id() const = 0;
};

enum class PollOutcome { Frame, Timeout, NotConnected };

// The session variables of one frame: "IsReplayPlaying" (false when unreadable),
// "SessionState", the kind of the listed session numbered "SessionNum" (a negative number counts
// as 0; Other with the empty text when unlisted or unreadable), and the unique id: the text's
// when there is one, else "SessionUniqueID" in decimal.
SessionVars read_session_vars(const FrameView& frame,
                              const std::vector<format_irm::SessionEntry>& list,
                              const std::optional<std::string>& text_unique_id);

class IrmSource final : public CaptureSource {
public:
  // Tries to connect at once; a failure is logged at INFO and the source starts unconnected.
  explicit IrmSource(IrsdkConfig config, SdkSystem& sdk = system_sdk());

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
  std::shared_ptr<const format_irm::IrmLayout> layout();

  bool is_connected() const override;
  bool is_replay_playing() const override { return vars_.replay_playing; }
  format_irm::SessionKind session_type() const override { return vars_.kind; }
  SessionPhase session_state() const override { return vars_.state; }
  std::optional<std::string> session_unique_id() const override { return vars_.unique_id; }

private:
  IrsdkConfig config_;
  SdkSystem* sdk_;
  std::optional<IrsdkConnection> connection_;
  std::vector<format_irm::SessionEntry> sessions_;
  std::optional<std::string> text_unique_id_;
  std::optional<std::int32_t> marker_seen_;
  std::uint64_t generation_seen_ = 0;
  SessionVars vars_;
  std::vector<std::uint8_t> last_bytes_;
  std::int32_t last_tick_ = 0;
  bool has_frame_ = false;
  std::shared_ptr<const format_irm::IrmLayout> layout_;
  std::uint64_t layout_generation_ = 0;
  std::optional<std::int32_t> layout_marker_;
};

} // namespace gridlune::irsdk

#pragma once
// One open connection to the simulator's SDK shared memory: the header, the variable headers,
// the session-info text and the rotating frame buffers, woken by the data-valid event.
//
// The simulator writes while we read, without locks. Frames are taken from every buffer whose
// entry has a tick count above the last frame delivered, oldest first, so a late look still
// gets the frames the rotating buffers hold. A copy counts as consistent when its entry's tick
// count, loaded (acquire) before the copy, is unchanged when loaded again after it. A writer
// marks a buffer it is about to overwrite (or gives it a new tick), so a copy it overlapped is
// dropped and the next newer buffer is read instead.
//
// The reader never logs: every failure is an IrsdkError value, and faults met while waiting for
// frames turn into FrameWait::Disconnected.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "irsdk/error.hpp"
#include "irsdk/frame.hpp"
#include "irsdk/layout.hpp"
#include "irsdk/sdk_system.hpp"
#include "irsdk/var_list.hpp"

namespace gridlune::irsdk {

struct IrsdkConfig {
  std::chrono::milliseconds poll_sleep{1};
  std::chrono::milliseconds staleness{30'000};
  bool use_sleep = false; // true: sleep poll_sleep between looks instead of waiting on the event
};

enum class FrameWaitKind { Frame, Timeout, Disconnected };

// The result of wait_for_frame. `frame` points at the connection's own copy (valid until the
// next wait) when kind is Frame.
struct FrameWait {
  FrameWaitKind kind = FrameWaitKind::Timeout;
  const IrsdkFrame* frame = nullptr;
};

class IrsdkConnection {
public:
  IrsdkConnection(IrsdkConnection&&) noexcept = default;
  IrsdkConnection& operator=(IrsdkConnection&&) noexcept;
  IrsdkConnection(const IrsdkConnection&) = delete;
  IrsdkConnection& operator=(const IrsdkConnection&) = delete;
  // Releases the event, then the view of the memory.
  ~IrsdkConnection();

  const IrsdkHeader& header() const noexcept { return header_; }
  const VarList& vars() const noexcept { return vars_; }
  // Exactly the sessionInfoLen bytes of the region as they stood at the last copy, zero bytes
  // included.
  const std::vector<std::uint8_t>& session_info() const noexcept { return session_info_; }
  // The header's session-info update counter at the last copy; absent before the first one.
  std::optional<std::int32_t> session_info_marker() const noexcept { return marker_; }
  // +1 each time the variable headers are read again.
  std::uint64_t layout_generation() const noexcept { return generation_; }
  std::size_t mapping_size() const noexcept { return size_; }
  const IrsdkConfig& config() const noexcept { return config_; }
  // The last frame delivered, with the variable layout.
  FrameView frame_view() const noexcept { return {frame_.data, &vars_}; }

private:
  friend std::expected<IrsdkConnection, IrsdkError> open_irsdk(const IrsdkConfig&, SdkSystem&);
  friend FrameWait wait_for_frame(IrsdkConnection&, std::uint32_t);
  friend bool is_fresh(const IrsdkConnection&);
  IrsdkConnection() = default;
  void close() noexcept;

  std::unique_ptr<SdkMemory> memory_;
  std::unique_ptr<SdkEvent> event_;
  SdkSystem* system_ = nullptr;
  std::size_t size_ = 0;
  VarList vars_;
  std::vector<std::uint8_t> session_info_;
  std::optional<std::int32_t> marker_;
  IrsdkConfig config_;
  std::optional<platform::Clock::Steady> last_frame_time_;
  platform::Clock::Steady opened_at_{};
  IrsdkHeader header_;
  // The variable headers are read again when any of these changes.
  std::int32_t last_buf_len_ = 0;
  std::int32_t last_num_vars_ = 0;
  std::int32_t last_var_header_offset_ = 0;
  std::uint64_t generation_ = 0;
  std::int32_t last_tick_ = 2147483647;
  bool disconnected_ = false;
  IrsdkFrame frame_;
};

// Opens the simulator's memory and event, checks the layout, reads the variable headers and
// copies the session info. Errors: Io (memory or event missing), SharedMemTruncated and
// InvalidLayout for a block that does not hold together, TruncatedVarHeader.
std::expected<IrsdkConnection, IrsdkError> open_irsdk(const IrsdkConfig& config,
                                                      SdkSystem& system = system_sdk());

// Waits up to `timeout_ms` for a frame newer than the last one delivered: the oldest of the
// newer ones the buffers hold. The first pass after opening only learns the current tick; a
// frame is delivered when a later tick arrives.
// Disconnected: the status bit is clear, `staleness` has passed since the last delivered frame
// (or since opening, when none was delivered: the memory of a simulator that died), the layout
// has a fault, the wait failed, or a wait that saw no new frame finds the memory replaced (a
// simulator that started again made a new one).
FrameWait wait_for_frame(IrsdkConnection& connection, std::uint32_t timeout_ms);

// Not marked disconnected, status bit 0 set, and a frame delivered less than `staleness` ago.
bool is_fresh(const IrsdkConnection& connection);

// Checks the header against a mapping of `size` bytes, in this order: numVars and
// varHeaderOffset not negative, the variable headers inside, sessionInfoLen and
// sessionInfoOffset not negative, the session info inside, bufLen and numBuf not negative,
// numBuf at most 4, each buffer's offset not negative and the buffer inside.
std::expected<void, IrsdkError> validate_layout(const IrsdkHeader& header, std::size_t size);

// Asks the simulator, by its broadcast message, to run telemetry command 10 (disk telemetry
// recording) with `argument` (1 starts it): first value 10 + argument × 65536, second 0.
std::expected<void, IrsdkError> broadcast_telemetry_command(std::uint32_t argument,
                                                            SdkSystem& system = system_sdk());

} // namespace gridlune::irsdk

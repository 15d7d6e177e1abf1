#pragma once
// How the reader reaches the simulator's objects: its shared memory, its data-valid event, its
// broadcast message, and the clock its timed rules use. The system's own objects by default;
// tests pass an in-memory double (irsdk/fake_sdk.hpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gridlune/platform/clock.hpp"
#include "gridlune/platform/named_event.hpp"
#include "irsdk/error.hpp"

namespace gridlune::irsdk {

// The names of the simulator's objects (see libs/platform for what each becomes per system).
struct SdkObjectNames {
  std::string memory = "IRSDKMemMapFileName";
  std::string data_valid_event = "IRSDKDataValidEvent";
  std::string broadcast = "IRSDK_BROADCASTMSG";

  // The same names with `suffix` appended, so that test runs beside each other (and beside a
  // real simulator) never meet. An empty suffix gives the simulator's names.
  static SdkObjectNames with_suffix(std::string_view suffix);
};

// A read-only view of the shared memory. The simulator writes it while we read, and the memory
// may be cut short after opening (on Linux any user can do that): every read says whether it
// got its bytes.
class SdkMemory {
public:
  virtual ~SdkMemory() = default;
  // The size at opening.
  virtual std::size_t size() const noexcept = 0;
  // Copies `out.size()` bytes from `offset`; false when the memory does not hold them (any
  // more). A double may change the memory while it copies, as a writer would.
  virtual bool copy_out(std::size_t offset, std::span<std::uint8_t> out) const noexcept = 0;
  // The aligned little-endian 32-bit word at `offset`, loaded with acquire ordering (a copy
  // after it is not moved before it); none as for copy_out.
  virtual std::optional<std::int32_t> load_i32(std::size_t offset) const noexcept = 0;
  // Whether the simulator's name now stands for another memory than this one (it started
  // again and made a new one): this memory gets no more frames.
  virtual bool replaced() const noexcept { return false; }
};

class SdkEvent {
public:
  virtual ~SdkEvent() = default;
  virtual platform::EventWait wait(std::uint32_t timeout_ms) = 0;
};

class SdkSystem {
public:
  virtual ~SdkSystem() = default;
  // Io "OpenFileMappingW" / "MapViewOfFile" / "VirtualQuery" (Linux: "shm_open", "fstat",
  // "mmap") when the simulator's memory is not there.
  virtual std::expected<std::unique_ptr<SdkMemory>, IrsdkError> open_memory() = 0;
  // Io "OpenEventW" (Linux: "shm_open", "fstat", "mmap").
  virtual std::expected<std::unique_ptr<SdkEvent>, IrsdkError> open_data_valid_event() = 0;
  // Sends the broadcast message with its two values. Io "RegisterWindowMessageW" /
  // "SendNotifyMessageW" (Linux: "socket", "sendto").
  virtual std::expected<void, IrsdkError> broadcast(std::uint64_t first, std::int64_t second) = 0;
  virtual platform::Clock& clock() = 0;
};

// The simulator's own objects under their names, on the system clock. Shared by all threads.
SdkSystem& system_sdk();
// The system's objects under other names, on `clock` (which must outlive the result).
std::unique_ptr<SdkSystem> make_system_sdk(SdkObjectNames names,
                                           platform::Clock& clock = platform::system_clock());

} // namespace gridlune::irsdk

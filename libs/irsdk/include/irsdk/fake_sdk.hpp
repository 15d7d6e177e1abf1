#pragma once
// An in-memory double of the simulator's objects for tests: the shared memory is a byte vector
// the test writes (by hand or with SdkImageWriter), the data-valid event is scripted, broadcasts
// are recorded, and time is a FakeClock. One thread at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "gridlune/platform/clock.hpp"
#include "irsdk/sdk_system.hpp"

namespace gridlune::irsdk {

class FakeSdk final : public SdkSystem {
public:
  // The memory's bytes. A test may cut them short while a connection is open, as a hostile
  // process can; reads beyond them then fail.
  std::vector<std::uint8_t> image;
  // false: the simulator is not running, opening fails as the system reports a missing mapping.
  bool running = true;
  std::optional<IrsdkError> event_error;
  std::optional<IrsdkError> broadcast_error;
  // The first value of each broadcast sent, in order.
  std::vector<std::uint64_t> broadcasts;
  platform::FakeClock fake_clock;
  // Runs at each event wait with its time-out and says what the wait gives. Unset: the clock
  // advances by the time-out and the wait times out.
  std::function<platform::EventWait(std::uint32_t timeout_ms)> on_wait;
  // Runs after each copy out of the memory (offset, length), where a test plays a writer
  // changing the memory during the copy.
  std::function<void(std::size_t offset, std::size_t length)> on_copy;
  // true: the memory opened so far is no longer the one under the simulator's name.
  bool memory_replaced = false;
  // Successful opens of the memory so far.
  int opens = 0;

  std::expected<std::unique_ptr<SdkMemory>, IrsdkError> open_memory() override;
  std::expected<std::unique_ptr<SdkEvent>, IrsdkError> open_data_valid_event() override;
  std::expected<void, IrsdkError> broadcast(std::uint64_t first, std::int64_t second) override;
  platform::Clock& clock() override { return fake_clock; }
};

} // namespace gridlune::irsdk

/*
 * Answers the SdkSystem calls from a byte image, flags and hooks held in one FakeSdk, so a
 * connection can be opened, read and waited on without a simulator. The memory and event objects
 * keep a plain pointer back to it: later changes to the image or hooks take effect at once, and
 * the FakeSdk must outlive them at the same address.
 */
#include "irsdk/fake_sdk.hpp"

#include <chrono>
#include <cstring>

#include "gridlune/support/byte_order.hpp"

namespace gridlune::irsdk {

namespace {

class FakeMemory final : public SdkMemory {
public:
  explicit FakeMemory(FakeSdk& sdk, std::size_t size) : sdk_(&sdk), size_(size) {}
  std::size_t size() const noexcept override { return size_; }
  bool copy_out(std::size_t offset, std::span<std::uint8_t> out) const noexcept override {
    // Bounds follow the image as it is now, while size() keeps the length at opening, so shrinking
    // the image later makes reads fail like memory cut short.
    const std::size_t now = sdk_->image.size();
    if (offset > now || out.size() > now - offset)
      return false;
    if (!out.empty())
      std::memcpy(out.data(), sdk_->image.data() + offset, out.size());
    // Runs after the bytes are copied: a hook that changes the buffer's tick here makes
    // read_frame_buffer report Torn.
    if (sdk_->on_copy)
      sdk_->on_copy(offset, out.size());
    return true;
  }
  std::optional<std::int32_t> load_i32(std::size_t offset) const noexcept override {
    const std::size_t now = sdk_->image.size();
    if (offset > now || now - offset < 4)
      return std::nullopt;
    return support::load_le<std::int32_t>(sdk_->image.data() + offset);
  }
  bool replaced() const noexcept override { return sdk_->memory_replaced; }

private:
  FakeSdk* sdk_;
  std::size_t size_;
};

class FakeEvent final : public SdkEvent {
public:
  explicit FakeEvent(FakeSdk& sdk) : sdk_(&sdk) {}
  platform::EventWait wait(std::uint32_t timeout_ms) override {
    if (sdk_->on_wait)
      return sdk_->on_wait(timeout_ms);
    // The whole timeout passes on the fake clock at once, so wait_for_frame times out without a
    // real delay. With on_wait set, time stands still unless the hook advances it.
    sdk_->fake_clock.advance(std::chrono::milliseconds(timeout_ms));
    return platform::EventWait::TimedOut;
  }

private:
  FakeSdk* sdk_;
};

} // namespace

std::expected<std::unique_ptr<SdkMemory>, IrsdkError> FakeSdk::open_memory() {
  if (!running)
#ifdef _WIN32
    return std::unexpected(IrsdkError::io("OpenFileMappingW", 2));
#else
    return std::unexpected(IrsdkError::io("shm_open", 2));
#endif
  ++opens;
  return std::make_unique<FakeMemory>(*this, image.size());
}

std::expected<std::unique_ptr<SdkEvent>, IrsdkError> FakeSdk::open_data_valid_event() {
  if (event_error)
    return std::unexpected(*event_error);
  return std::make_unique<FakeEvent>(*this);
}

std::expected<void, IrsdkError> FakeSdk::broadcast(std::uint64_t first, std::int64_t) {
  if (broadcast_error)
    return std::unexpected(*broadcast_error);
  broadcasts.push_back(first);
  return {};
}

} // namespace gridlune::irsdk

#include "irsdk/fake_sdk.hpp"

#include <chrono>

namespace gridlune::irsdk {

namespace {

class FakeMemory final : public SdkMemory {
public:
  explicit FakeMemory(FakeSdk& sdk) : sdk_(&sdk) {}
  std::span<const std::uint8_t> bytes() const noexcept override { return sdk_->image; }
  void copy_out(std::size_t offset, std::span<std::uint8_t> out) const noexcept override {
    SdkMemory::copy_out(offset, out);
    if (sdk_->on_copy)
      sdk_->on_copy(offset, out.size());
  }
  bool replaced() const noexcept override { return sdk_->memory_replaced; }

private:
  FakeSdk* sdk_;
};

class FakeEvent final : public SdkEvent {
public:
  explicit FakeEvent(FakeSdk& sdk) : sdk_(&sdk) {}
  platform::EventWait wait(std::uint32_t timeout_ms) override {
    if (sdk_->on_wait)
      return sdk_->on_wait(timeout_ms);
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
  return std::make_unique<FakeMemory>(*this);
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

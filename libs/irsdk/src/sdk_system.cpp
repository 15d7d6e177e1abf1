/*
 * Implements the SDK interfaces on top of the platform layer: shared memory, the data event and
 * broadcast messages. SystemSdk keeps the object names and the clock, and hands out adapters that
 * own the platform object they wrap. Platform failures become IrsdkError at this boundary, so
 * callers deal with one error type.
 */
#include "irsdk/sdk_system.hpp"

#include "gridlune/platform/broadcast_message.hpp"
#include "gridlune/platform/shared_memory.hpp"

namespace gridlune::irsdk {

namespace {

IrsdkError io_error(const platform::OsCallError& e) {
  return IrsdkError::io(e.operation, e.code);
}

class SystemMemory final : public SdkMemory {
public:
  explicit SystemMemory(platform::SharedMemoryView view) : view_(std::move(view)) {}
  std::size_t size() const noexcept override { return view_.size(); }
  bool copy_out(std::size_t offset, std::span<std::uint8_t> out) const noexcept override {
    // Passes the caller's buffer on as std::byte without an extra copy; the result is the view's
    // own answer.
    return view_.read(offset, std::as_writable_bytes(out));
  }
  std::optional<std::int32_t> load_i32(std::size_t offset) const noexcept override {
    const auto v = view_.load_u32(offset);
    if (!v)
      return std::nullopt;
    // The cast keeps the bits, so 0xFFFFFFFF becomes -1. A failed load stays nullopt and cannot be
    // mistaken for 0.
    return static_cast<std::int32_t>(*v);
  }
  bool replaced() const noexcept override { return view_.replaced(); }

private:
  platform::SharedMemoryView view_;
};

class SystemEvent final : public SdkEvent {
public:
  explicit SystemEvent(platform::NamedEventListener listener) : listener_(std::move(listener)) {}
  platform::EventWait wait(std::uint32_t timeout_ms) override { return listener_.wait(timeout_ms); }

private:
  platform::NamedEventListener listener_;
};

class SystemSdk final : public SdkSystem {
public:
  // The clock is not owned and must outlive this object.
  SystemSdk(SdkObjectNames names, platform::Clock& clock)
      : names_(std::move(names)), clock_(&clock) {}

  // Opens a new view on each call and gives it to the caller. Nothing is cached, so connecting
  // again means a real new open.
  std::expected<std::unique_ptr<SdkMemory>, IrsdkError> open_memory() override {
    auto view = platform::SharedMemoryView::open(names_.memory);
    if (!view)
      return std::unexpected(io_error(view.error()));
    return std::make_unique<SystemMemory>(std::move(*view));
  }
  std::expected<std::unique_ptr<SdkEvent>, IrsdkError> open_data_valid_event() override {
    auto listener = platform::NamedEventListener::open(names_.data_valid_event);
    if (!listener)
      return std::unexpected(io_error(listener.error()));
    return std::make_unique<SystemEvent>(std::move(*listener));
  }
  std::expected<void, IrsdkError> broadcast(std::uint64_t first, std::int64_t second) override {
    auto sent = platform::send_broadcast_message(names_.broadcast, {first, second});
    if (!sent)
      return std::unexpected(io_error(sent.error()));
    return {};
  }
  platform::Clock& clock() override { return *clock_; }

private:
  SdkObjectNames names_;
  platform::Clock* clock_;
};

} // namespace

// Applies one suffix to the memory, event and broadcast names alike, giving a matching set apart
// from the default names.
SdkObjectNames SdkObjectNames::with_suffix(std::string_view suffix) {
  SdkObjectNames n;
  n.memory += suffix;
  n.data_valid_event += suffix;
  n.broadcast += suffix;
  return n;
}

SdkSystem& system_sdk() {
  // Built on the first call, once even when threads race, and shared by all callers.
  static SystemSdk sdk(SdkObjectNames{}, platform::system_clock());
  return sdk;
}

std::unique_ptr<SdkSystem> make_system_sdk(SdkObjectNames names, platform::Clock& clock) {
  return std::make_unique<SystemSdk>(std::move(names), clock);
}

} // namespace gridlune::irsdk

/*
 * Watches for the simulator on a detached thread and publishes whether it is connected. Each pass
 * either tries to connect or checks the connection it holds, then stores a changed value in the
 * shared flag before calling the callback. Other threads read only the flag, never the connection
 * itself.
 */
#include "gridlune/core/iracing/link.hpp"

#include <system_error>
#include <thread>

#include "gridlune/logging/log.hpp"

namespace gridlune::core::iracing {

namespace {

constexpr irsdk::IrsdkConfig kConfig{std::chrono::milliseconds(1), std::chrono::seconds(30), false};
constexpr std::uint32_t kConnectWaitMs = 2000;
constexpr std::uint32_t kStartDiskTelemetry = 1;

} // namespace

// Opening the memory is not enough: any wait result other than a frame gives up the new
// connection, and the broadcast is sent only after a frame has arrived.
std::optional<irsdk::IrsdkConnection> connect_and_start_recording(irsdk::SdkSystem& sdk) {
  auto connection = irsdk::open_irsdk(kConfig, sdk);
  if (!connection)
    return std::nullopt;
  if (irsdk::wait_for_frame(*connection, kConnectWaitMs).kind != irsdk::FrameWaitKind::Frame)
    return std::nullopt;
  if (auto sent = irsdk::broadcast_telemetry_command(kStartDiskTelemetry, sdk); !sent)
    logging::error(kLogTarget, "向 iRacing 广播遥测记录开启命令失败: {}", sent.error().to_string());
  return std::move(*connection);
}

// Starting from the flag's current value means a first pass that finds no simulator reports
// nothing when the flag is already false.
IracingMonitor::IracingMonitor(std::shared_ptr<IracingLinkState> state,
                               IracingStatusCallback callback, irsdk::SdkSystem& sdk)
    : state_(std::move(state)), callback_(std::move(callback)), sdk_(&sdk),
      last_reported_(state_->connected.load(std::memory_order_relaxed)) {}

// A pass that loses the connection does not reconnect, so the loss is always reported before a
// later pass can report a new connection.
void IracingMonitor::pass() {
  if (!connection_) {
    connection_ = connect_and_start_recording(*sdk_);
  } else {
    // Only the connection's freshness matters; a delivered frame is not looked at.
    const auto got = irsdk::wait_for_frame(*connection_, 0);
    // Both tests are needed: a wait may end without reporting a disconnect while the data has
    // already gone stale.
    if (got.kind == irsdk::FrameWaitKind::Disconnected || !irsdk::is_fresh(*connection_))
      connection_.reset();
  }
  const bool connected = connection_.has_value();
  if (connected != last_reported_) {
    state_->connected.store(connected, std::memory_order_relaxed);
    if (callback_)
      callback_(connected);
    last_reported_ = connected;
  }
}

void run_iracing_monitor(std::shared_ptr<IracingLinkState> state, IracingStatusCallback callback,
                         irsdk::SdkSystem& sdk, std::stop_token stop) {
  IracingMonitor monitor(std::move(state), std::move(callback), sdk);
  for (;;) {
    monitor.pass();
    if (stop.stop_requested())
      return;
    // A stop request does not cut the sleep short, so it can take a full period to be noticed; the
    // check afterwards saves one more pass.
    sdk.clock().sleep_for(kMonitorPeriod);
    if (stop.stop_requested())
      return;
  }
}

bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::shared_ptr<IracingLinkState> start_iracing_link(IracingStatusCallback callback,
                                                     irsdk::SdkSystem& sdk,
                                                     const ThreadStarter& starter) {
  auto state = std::make_shared<IracingLinkState>();
  // The thread shares ownership of the state, so the flag outlives the caller's copy. The SDK
  // system is held by reference and must outlive the detached thread. Moving the callback out
  // makes the body good for one run.
  const bool started = starter([state, callback = std::move(callback), &sdk]() mutable {
    run_iracing_monitor(state, std::move(callback), sdk);
  });
  if (!started)
    logging::error(kLogTarget, "启动 iRacing 监视线程失败，本次运行不检测模拟器连接");
  return state;
}

records::IracingStatus get_iracing_connection(const IracingLinkState& state) {
  return {state.connected.load(std::memory_order_relaxed), true};
}

std::string iracing_status_json(bool connected, bool supported) {
  return records::IracingStatus{connected, supported}.to_json();
}

void emit_iracing_status(platform::EventSink& sink, bool connected) {
  sink.emit(kStatusEvent, iracing_status_json(connected, true));
}

} // namespace gridlune::core::iracing

#pragma once
// The simulator link: the program's one answer to whether the simulator is there. A monitor
// thread checks every 5 s through its own SDK connection, keeps the shared connected flag, and
// reports each change through a status callback (the shell turns it into "iracing://status").
// Each time it connects it asks the simulator, by broadcast, to record disk telemetry.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "gridlune/core/records/picker_status.hpp"
#include "gridlune/platform/event_sink.hpp"
#include "irsdk/connection.hpp"

namespace gridlune::core::iracing {

inline constexpr std::string_view kLogTarget = "gridlune_pc_lib::core::iracing";
inline constexpr std::string_view kStatusEvent = "iracing://status";

// Written only by the monitor thread, read by any thread; a single byte without ordering.
struct IracingLinkState {
  std::atomic<bool> connected{false};
};

// Called on the monitor thread with the new value of `connected`, after the flag holds it.
using IracingStatusCallback = std::function<void(bool connected)>;

// Opens the simulator's memory (1 ms poll, 30 s staleness, event waits) and waits up to
// 2000 ms for a frame; on success sends the start-telemetry broadcast once (a failure is logged
// at ERROR and the link still counts as connected). None when the simulator is not there or
// delivers no frame in time; nothing is logged then.
std::optional<irsdk::IrsdkConnection>
connect_and_start_recording(irsdk::SdkSystem& sdk = irsdk::system_sdk());

// One monitor pass at a time: connect when there is no connection; otherwise look for a frame
// without waiting and drop the connection when it is lost or no longer fresh; publish a change
// of the connected value through the flag, then the callback.
class IracingMonitor {
public:
  IracingMonitor(std::shared_ptr<IracingLinkState> state, IracingStatusCallback callback,
                 irsdk::SdkSystem& sdk = irsdk::system_sdk());
  void pass();
  bool has_connection() const noexcept { return connection_.has_value(); }

private:
  std::shared_ptr<IracingLinkState> state_;
  IracingStatusCallback callback_;
  irsdk::SdkSystem* sdk_;
  std::optional<irsdk::IrsdkConnection> connection_;
  bool last_reported_;
};

inline constexpr std::chrono::seconds kMonitorPeriod{5};

// The monitor thread's body: a pass at once, then one every 5 s on the SDK system's clock.
// In the program it never returns; `stop` ends it after the current pass (for tests).
void run_iracing_monitor(std::shared_ptr<IracingLinkState> state, IracingStatusCallback callback,
                         irsdk::SdkSystem& sdk = irsdk::system_sdk(), std::stop_token stop = {});

// Starts a thread running `body`, detached; false when the system could not start one.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached_thread(std::function<void()> body);

// Creates the link state (not connected) and starts the monitor thread, which is never joined.
// When the thread cannot be started, that is logged at ERROR and the program runs without a
// link: the flag stays false.
std::shared_ptr<IracingLinkState>
start_iracing_link(IracingStatusCallback callback, irsdk::SdkSystem& sdk = irsdk::system_sdk(),
                   const ThreadStarter& starter = start_detached_thread);

// The reply of get_iracing_connection: the flag's value now; `supported` is always true.
records::IracingStatus get_iracing_connection(const IracingLinkState& state);
// {"connected":…,"supported":…}
std::string iracing_status_json(bool connected, bool supported);
// Emits "iracing://status" with that JSON; a failed delivery is the sink's to drop.
void emit_iracing_status(platform::EventSink& sink, bool connected);

} // namespace gridlune::core::iracing

#pragma once
// The analytics of one run: its crash marker, event queue, install id and description of the
// client, the uploader thread that empties the queue into the hub service, and the crash hook
// that queues every failure escaping a thread or job as a "client.crash" event.
//
// Start-up: record_process_start() first thing in the process; then init_analytics and
// spawn_uploader; install_panic_hook once the application state is up. Exit: shutdown_analytics
// (empties the marker, then stops the uploader after its current pass).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/core/analytics/client.hpp"
#include "gridlune/core/analytics/crash_marker.hpp"
#include "gridlune/core/analytics/event_queue.hpp"
#include "gridlune/core/analytics/uptime.hpp"
#include "gridlune/platform/clock.hpp"
#include "gridlune/platform/panic.hpp"

namespace gridlune::core::analytics {

// The program's version as batches and the crash marker carry it.
std::string_view app_version() noexcept;

// What a run is made of beyond its folder; tests replace the clock, the HTTP POST and the
// description of the client.
struct AnalyticsOptions {
  std::shared_ptr<platform::Clock> clock; // null: the system clock
  JsonPost post;                          // empty: the platform's HTTP client
  std::optional<std::string> os;          // absent: os_description()
  std::optional<std::string> locale;      // absent: the first preferred interface language
  std::string version{app_version()};
};

// The shared analytics handle (the application state, the uploader thread and, weakly, the crash
// hook hold it).
class Analytics {
public:
  Analytics(std::unique_ptr<SessionMarker> marker, std::shared_ptr<AnalyticsQueue> queue,
            std::string version, std::string install_id, std::string os, std::string device,
            std::string locale, std::string api_base, bool nightly,
            std::shared_ptr<platform::Clock> clock, JsonPost post);
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  SessionMarker& marker() noexcept { return *marker_; }
  AnalyticsQueue& queue() noexcept { return *queue_; }
  const std::string& version() const noexcept { return version_; }
  const std::string& install_id() const noexcept { return install_id_; }
  const std::string& os() const noexcept { return os_; }
  const std::string& device() const noexcept { return device_; }
  const std::string& locale() const noexcept { return locale_; }
  platform::Clock& clock() noexcept { return *clock_; }
  const JsonPost& post() const noexcept { return post_; }

  // The hub service's base address, read fresh for every batch.
  std::string api_base() const;
  void set_api_base(std::string base);
  // Whether batches name the nightly channel.
  bool nightly() const;
  void set_nightly(bool nightly);

  // The session's token values; they are masked in every event text queued from now on.
  // Values replaced here stay masked too (a text may still quote an older token).
  void set_secret_values(std::vector<std::string> values);
  // The values to mask. When `wait` is false and another holder has the lock, only what is
  // known without it (nothing).
  std::vector<std::string> secret_values(bool wait = true) const;

  // Set at exit; the uploader ends after its current pass.
  std::atomic<bool> stop{false};
  // Requested at exit with `stop`: ends the platform post in progress at once (its batch goes
  // back to the queue unchanged).
  std::stop_source cancel;

private:
  std::unique_ptr<SessionMarker> marker_;
  std::shared_ptr<AnalyticsQueue> queue_;
  std::string version_;
  std::string install_id_;
  std::string os_;
  std::string device_;
  std::string locale_;
  std::shared_ptr<platform::Clock> clock_;
  JsonPost post_;
  mutable std::mutex api_base_mutex_;
  std::string api_base_;
  mutable std::mutex nightly_mutex_;
  bool nightly_;
  mutable std::mutex secrets_mutex_;
  std::vector<std::string> secrets_;
};

// Builds the run's analytics over `folder` (created when missing): opens the crash marker,
// loads the queue, queues an "abnormal_exit" crash event when the previous run ended without a
// normal exit, reads the install id and describes the client. Never fails; every fault is
// logged and the handle is built anyway.
std::shared_ptr<Analytics> init_analytics(const std::filesystem::path& folder, bool nightly,
                                          std::string api_base, AnalyticsOptions options = {});

// Starts the thread "gridlune-analytics" running run_uploader on the handle (not joined).
// Fails with "启动埋点上报线程失败" when no thread can be started; start-up then stops.
std::expected<void, std::string> spawn_uploader(const std::shared_ptr<Analytics>& analytics);

// Empties the uploader's queue into the hub service until the stop flag is set: waits 5 s, then
// sends due events in batches of at most 50 back to back, sleeping 5 s whenever none is due, and
// tells the queue what became of each batch.
void run_uploader(Analytics& analytics);

// Replaces the base address; the uploader uses it from its next batch on.
void set_api_base(Analytics& analytics, std::string base);

// At a normal exit: empties the crash marker, then sets the stop flag and ends a send in
// progress (its batch stays queued for the next run).
void shutdown_analytics(Analytics& analytics);

// Chains the crash hook into the process-wide panic hook (keeping the one installed before) and
// installs the terminate reporter. Effective once per process; later calls do nothing.
void install_panic_hook(const std::shared_ptr<Analytics>& analytics);

// The crash hook's body, apart for tests: runs `previous`, then, while the handle lives, logs
// the failure, queues panic_event and marks the crash marker. It never waits for a queue or
// marker lock its own thread holds: such a failure is logged and left to the next start, which
// reports it as an abnormal exit.
void panic_hook(const platform::PanicInfo& info, const platform::PanicHook& previous,
                const std::weak_ptr<Analytics>& analytics);

// The crash event of a failure: name "panic", the failure's message ("panic 载荷不是字符串" when it
// has no text), its place as "file:line:column", and the detail "<head>\n<message>\n调用记录:\n
// <backtrace>" whose head is "thread '<name>' panicked at <place>" ("unnamed" for a thread
// without a name; no " at <place>" without one).
EventDraft panic_event(const platform::PanicInfo& info, std::uint64_t value,
                       std::span<const std::string> known = {});

// The crash event reporting that the run started `started_at_ms` (Unix-epoch ms) ended
// abnormally; its detail names that start in local RFC 3339 time.
EventDraft abnormal_exit_event(std::uint64_t started_at_ms);

// `ms` after the Unix epoch as local RFC 3339 time with its offset ("2024-05-01T10:20:30.123
// +08:00" without the space; no fraction when the milliseconds are 0), or "<ms> ms（epoch）" when
// it is no representable date.
std::string local_rfc3339(std::uint64_t ms);

// Queues one "client.error" event whose value is the uptime in seconds.
void track_error(Analytics& analytics, std::string_view name, std::string_view message,
                 std::string_view location, std::string_view detail);

// The body of the interface's command report_client_error.
void report_client_error(Analytics& analytics, std::string_view name, std::string_view message,
                         std::string_view location, std::string_view detail);

} // namespace gridlune::core::analytics

/*
 * Ties the analytics parts together for one run. Start-up opens the session marker, loads the
 * stored queue, turns an unclean previous run into a crash event and builds the shared Analytics
 * object, which a detached thread then uploads from. Client errors and panics become masked drafts
 * that enter the same queue; a queued panic is also flagged in the marker so the next start does
 * not report it twice. Settings that can change during the run sit behind their own mutexes.
 * Shutdown empties the marker before it signals the uploader to stop.
 */
#include "gridlune/core/analytics/analytics.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "gridlune/core/analytics/install_id.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/local_time.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/rfc3339.hpp"
#include "gridlune/platform/system_info.hpp"
#include "gridlune/platform/thread.hpp"
#include "log_targets.hpp"

#ifndef GRIDLUNE_APP_VERSION
#error "GRIDLUNE_APP_VERSION must name the program's version"
#endif

namespace gridlune::core::analytics {

namespace fs = std::filesystem;
using targets::kAnalytics;

namespace {

// Older token values stay masked, up to this many values in all.
constexpr std::size_t kMaxSecretValues = 32;

// Chosen at compile time, so it names the architecture the program was built for, even when the
// machine runs it under emulation.
constexpr std::string_view device_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "unknown";
#endif
}

} // namespace

std::string_view app_version() noexcept {
  return GRIDLUNE_APP_VERSION;
}

// A null clock is replaced by the shared system clock, so the error and crash paths can use it
// without a check. An empty post is stored as given; send_batch tests for it.
Analytics::Analytics(std::unique_ptr<SessionMarker> marker, std::shared_ptr<AnalyticsQueue> queue,
                     std::string version, std::string install_id, std::string os,
                     std::string device, std::string locale, std::string api_base, bool nightly,
                     std::shared_ptr<platform::Clock> clock, JsonPost post)
    : marker_(std::move(marker)), queue_(std::move(queue)), version_(std::move(version)),
      install_id_(std::move(install_id)), os_(std::move(os)), device_(std::move(device)),
      locale_(std::move(locale)),
      clock_(clock ? std::move(clock) : platform::shared_system_clock()), post_(std::move(post)),
      api_base_(std::move(api_base)), nightly_(nightly) {}

// Returns a copy made under the lock, so the caller's text stays valid when set_api_base replaces
// the value on another thread.
std::string Analytics::api_base() const {
  std::lock_guard lock(api_base_mutex_);
  return api_base_;
}

void Analytics::set_api_base(std::string base) {
  std::lock_guard lock(api_base_mutex_);
  api_base_ = std::move(base);
}

bool Analytics::nightly() const {
  std::lock_guard lock(nightly_mutex_);
  return nightly_;
}

void Analytics::set_nightly(bool nightly) {
  std::lock_guard lock(nightly_mutex_);
  nightly_ = nightly;
}

// Adds to the known values instead of replacing them, so texts that still quote an older token are
// masked too. When the cap is exceeded the front of the list goes first: 30 held values plus 5 new
// ones make 35, and the 3 oldest are erased.
void Analytics::set_secret_values(std::vector<std::string> values) {
  std::lock_guard lock(secrets_mutex_);
  for (auto& v : values) {
    if (v.empty())
      continue;
    // Removing an equal value before appending keeps one copy and moves it to the newest end, so a
    // value still in use is not the next to be evicted.
    std::erase(secrets_, v);
    secrets_.push_back(std::move(v));
  }
  if (secrets_.size() > kMaxSecretValues)
    secrets_.erase(secrets_.begin(), secrets_.begin() + static_cast<std::ptrdiff_t>(
                                                            secrets_.size() - kMaxSecretValues));
}

// With wait false, a busy lock gives an empty list at once instead of blocking. The crash hook
// asks for this, because it must not hang on a lock while the process is failing.
std::vector<std::string> Analytics::secret_values(bool wait) const {
  std::unique_lock lock(secrets_mutex_, std::defer_lock);
  if (wait)
    lock.lock();
  else if (!lock.try_lock())
    return {};
  return secrets_;
}

std::shared_ptr<Analytics> init_analytics(const fs::path& folder, bool nightly,
                                          std::string api_base, AnalyticsOptions options) {
  std::shared_ptr<platform::Clock> clock =
      options.clock ? options.clock : platform::shared_system_clock();

  std::error_code ec;
  // A failure is only logged: the marker and the queue cope with an unusable folder themselves,
  // and start-up goes on.
  fs::create_directories(folder, ec);
  if (ec)
    logging::warn(kAnalytics, "创建埋点数据目录失败（{}）: {}", folder.string(),
                  platform::os_error_text(ec));

  // Opening the marker also overwrites it with this run's content, so what the previous run left
  // is known only from the returned opening.
  MarkerOpening opening = open_session_marker(folder, options.version, clock->unix_ms());
  std::shared_ptr<AnalyticsQueue> queue = load_queue(folder);
  if (opening.previous_unclean) {
    logging::warn(kAnalytics, "上次进程未走正常退出流程（未记录到 panic），补报一条 client.crash");
    // The queue must be loaded by now, so the event joins those already stored. The start time is
    // the previous run's, while the queueing time is now.
    enqueue_event(*queue, abnormal_exit_event(opening.previous_started_at_ms), clock->unix_ms());
  }
  std::string install_id = load_or_create_install_id(folder);

  std::string os = options.os ? std::move(*options.os) : platform::os_description();
  std::string locale;
  if (options.locale) {
    // The first preferred language is used; with none, the locale stays empty.
    locale = std::move(*options.locale);
  } else if (auto languages = platform::preferred_ui_languages(); !languages.empty()) {
    locale = std::move(languages.front());
  }
  // The stop source has to exist before the default post, which takes its token. Moving the source
  // into the object below keeps the same stop state, so request_stop in shutdown_analytics reaches
  // a post in progress. A post supplied through the options is not given the token.
  std::stop_source cancel;
  JsonPost post = options.post ? std::move(options.post) : platform_json_post(cancel.get_token());

  auto analytics = std::make_shared<Analytics>(
      std::move(opening.marker), std::move(queue), std::move(options.version),
      std::move(install_id), std::move(os), std::string(device_name()), std::move(locale),
      std::move(api_base), nightly, std::move(clock), std::move(post));
  analytics->cancel = std::move(cancel);
  return analytics;
}

std::expected<void, std::string> spawn_uploader(const std::shared_ptr<Analytics>& analytics) {
  // The lambda holds a shared_ptr, so the detached thread keeps the Analytics object alive until
  // run_uploader returns, whatever the other owners do.
  auto thread =
      platform::spawn_thread("gridlune-analytics", [analytics] { run_uploader(*analytics); });
  if (!thread)
    return std::unexpected(std::string("启动埋点上报线程失败"));
  thread->detach();
  return {};
}

void set_api_base(Analytics& analytics, std::string base) {
  analytics.set_api_base(std::move(base));
}

void shutdown_analytics(Analytics& analytics) {
  // The marker is emptied first, so a process killed while the uploader is still winding down does
  // not count as an abnormal exit. The stop flag is set before the cancel, so code woken by the
  // cancel can already see it.
  mark_clean_exit(analytics.marker());
  analytics.stop.store(true);
  analytics.cancel.request_stop();
}

// ---- crash events ----

EventDraft panic_event(const platform::PanicInfo& info, std::uint64_t value,
                       std::span<const std::string> known) {
  // Reads file:line:column, for example main.cpp:12:5. Without a location it stays empty, and the
  // head below then leaves out its " at " part.
  std::string location;
  if (info.location)
    location = info.location->file + ":" + std::to_string(info.location->line) + ":" +
               std::to_string(info.location->column);
  const std::string message = info.message.value_or("panic 载荷不是字符串");
  const std::string thread = info.thread.empty() ? std::string("unnamed") : info.thread;
  std::string head = "thread '" + thread + "' panicked";
  if (!location.empty())
    head += " at " + location;
  // The backtrace comes last because the cut to kDetailChars keeps the beginning: a long trace
  // loses its tail, not the thread, place and message.
  const std::string detail = head + "\n" + message + "\n调用记录:\n" + info.backtrace;
  return new_event_draft(EventKind::Crash, "panic", message, location, detail, value, known);
}

std::string local_rfc3339(std::uint64_t ms) {
  const std::uint64_t seconds = ms / 1000;
  const auto millis = static_cast<std::uint32_t>(ms % 1000);
  std::optional<platform::ZonedDateTime> when;
  if (seconds <= static_cast<std::uint64_t>(INT64_MAX))
    when = platform::local_time_at(static_cast<std::int64_t>(seconds));
  // RFC 3339 has four-digit years, so a year outside 0 to 9999, like a failed local time lookup,
  // falls back to the raw millisecond count.
  if (!when || when->local.year < 0 || when->local.year > 9999)
    return std::to_string(ms) + " ms（epoch）";
  return platform::rfc3339_at_offset(static_cast<std::int64_t>(seconds), millis * 1'000'000u,
                                     when->utc_offset_seconds);
}

EventDraft abnormal_exit_event(std::uint64_t started_at_ms) {
  // The start time goes into the detail, which the queue does not compare when merging. Two
  // abnormal exits recorded within the 300,000 ms merge window therefore fold into one event with
  // a higher count.
  return new_event_draft(EventKind::Crash, "abnormal_exit",
                         "进程未走正常退出流程（未记录到 panic）", "",
                         "上次运行启动于 " + local_rfc3339(started_at_ms), 0);
}

// ---- the crash hook ----

void panic_hook(const platform::PanicInfo& info, const platform::PanicHook& previous,
                const std::weak_ptr<Analytics>& weak) {
  // The earlier hook runs first and does not depend on the analytics still existing. The weak
  // pointer keeps the installed hook from prolonging the object's life.
  if (previous)
    previous(info);
  const std::shared_ptr<Analytics> analytics = weak.lock();
  if (!analytics)
    return;
  const EventDraft draft =
      panic_event(info, uptime_seconds(), analytics->secret_values(/*wait=*/false));
  logging::error(kAnalytics, "进程 panic：{}（位置 {}）", draft.message,
                 draft.location.empty() ? std::string("<未知>") : draft.location);
  // Both locks are needed below, the queue's to enqueue and the marker's to flag the crash. One
  // held by another thread is simply waited for.
  if (analytics->queue().events_locked_by_this_thread() ||
      analytics->marker().locked_by_this_thread()) {
    // Waiting would never end. Left unmarked, the marker makes the next start report this run
    // as an abnormal exit should it end here.
    logging::error(kAnalytics, "故障发生时本线程持有埋点队列或会话标记的锁，本次不入队");
    return;
  }
  // Queue first, then mark: if the process dies between the two steps, the marker still reads as
  // unclean and the next start reports the run. The reverse order could lose the crash altogether.
  enqueue_event(analytics->queue(), draft, analytics->clock().unix_ms());
  mark_panic_recorded(analytics->marker(), analytics->version());
}

void install_panic_hook(const std::shared_ptr<Analytics>& analytics) {
  static std::atomic<bool> installed{false};
  // The exchange lets exactly one caller through, even when several race. Later calls do nothing,
  // so the hook stays tied to the first Analytics object.
  if (installed.exchange(true))
    return;
  platform::PanicHook previous = platform::take_panic_hook();
  std::weak_ptr<Analytics> weak = analytics;
  platform::set_panic_hook(
      [previous = std::move(previous), weak = std::move(weak)](const platform::PanicInfo& info) {
        panic_hook(info, previous, weak);
      });
  platform::install_terminate_reporter();
}

// ---- client errors ----

void track_error(Analytics& analytics, std::string_view name, std::string_view message,
                 std::string_view location, std::string_view detail) {
  // Waits for the secrets lock, unlike the crash hook. The temporary list lives until the end of
  // this full expression, long enough for the span that new_event_draft receives.
  const EventDraft draft = new_event_draft(EventKind::Error, name, message, location, detail,
                                           uptime_seconds(), analytics.secret_values());
  logging::debug(kAnalytics, "埋点入队 {} {}", records::enum_text(draft.kind), draft.name);
  enqueue_event(analytics.queue(), draft, analytics.clock().unix_ms());
}

void report_client_error(Analytics& analytics, std::string_view name, std::string_view message,
                         std::string_view location, std::string_view detail) {
  track_error(analytics, name, message, location, detail);
}

} // namespace gridlune::core::analytics

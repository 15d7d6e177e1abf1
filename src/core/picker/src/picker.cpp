/*
 * Holds the picker's settings, credentials and found batches in one shared PickerState, and starts
 * scan rounds either on request or from a scheduler thread. Each IbtPicker call reads or changes
 * that state, or passes it on to the scan functions; the strings, paths and batches have their own
 * mutexes, while the switches are atomics. Missing services are filled in at construction, so
 * later code can use the clock, folders, transport and upload slots without null checks. Set
 * running to true before starting the scheduler, because its loop ends as soon as it sees false.
 */
#include "gridlune/core/picker/picker.hpp"

#include <exception>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "gridlune/core/config/config_store.hpp"
#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/platform/file_metadata.hpp"
#include "picker_state.hpp"

namespace gridlune::core::picker {

namespace fs = std::filesystem;

namespace {

PickerServices with_defaults(PickerServices s) {
  if (!s.clock)
    s.clock = platform::shared_system_clock();
  // The known-folders object is not owned here, so the deleter does nothing; the default one would
  // try to delete an object that was not allocated for this pointer.
  if (!s.folders)
    s.folders = std::shared_ptr<const platform::KnownFolders>(&platform::system_known_folders(),
                                                              [](const platform::KnownFolders*) {});
  if (s.hub_base_url.empty())
    s.hub_base_url = config::kDefaultFsServer;
  if (!s.transport)
    s.transport = uploads::system_hub_transport();
  if (!s.upload_slots)
    s.upload_slots = std::make_shared<uploads::UploadSlots>(uploads::default_upload_slot_limit());
  return s;
}

} // namespace

IbtEventSink forward_ibt_events(std::shared_ptr<platform::EventSink> sink) {
  return [sink = std::move(sink)](const records::IbtEvent& event) {
    if (sink)
      sink->emit(kIbtEventName, event.to_json());
  };
}

fs::path default_telemetry_dir(const platform::KnownFolders& folders) {
  const auto documents = folders.documents();
  // An empty path means there is no default folder; a scan round leaves empty paths out of its
  // list.
  if (!documents || documents->empty())
    return {};
  return *documents / "iRacing" / "telemetry";
}

bool ScanSchedule::disconnected_edge(bool connected) noexcept {
  // True only on the change from connected to not connected: after a true, the inputs true, false,
  // false give false, true, false. The old value must be read before it is overwritten.
  const bool edge = last_connected_ && !connected;
  last_connected_ = connected;
  return edge;
}

bool ScanSchedule::periodic_due(platform::Clock::Steady now) const noexcept {
  // Elapsed time is cut down to whole seconds, so 59.9 s counts as 59. The scheduler restarts the
  // timer after a periodic round, so the interval runs from the end of one round to the next.
  return std::chrono::floor<std::chrono::seconds>(now - timer_start_) >= kPeriodicInterval;
}

PickerState::PickerState(PickerServices s) : services(with_defaults(std::move(s))) {
  // Runs after the services member is initialized, so folders is already set even if the caller
  // passed none.
  scan_dir = default_telemetry_dir(*services.folders);
}

void PickerState::log(logging::Level level, std::string_view target,
                      std::string_view message) const noexcept {
  logging::write(level, target, message);
}

void PickerState::emit(const records::IbtEvent& event) const noexcept {
  if (!services.sink)
    return;
  // This method is noexcept, so an exception leaving the sink would end the process.
  try {
    services.sink(event);
  } catch (...) {
    // Delivery is best effort.
  }
}

std::expected<Credentials, std::string> PickerState::require_login() const {
  Credentials c;
  {
    // Copied under a short lock, which is released before the token service is called, so a slow
    // refresh does not block set_credentials.
    std::lock_guard lock(user_id_mutex);
    c.user_id = user_id;
  }
  if (c.user_id.empty())
    return std::unexpected(std::string(kNotLoggedIn));
  if (services.tokens) {
    // A failure here is not the user's concern yet: the handed-over token may still work.
    auto fresh = services.tokens->fresh_access_token();
    if (fresh && !fresh->empty())
      c.access_token = std::move(*fresh);
  }
  // Reached with an empty token when there is no token service, or when it failed or returned an
  // empty one. The stored token is then the last resort.
  if (c.access_token.empty()) {
    std::lock_guard lock(access_token_mutex);
    c.access_token = access_token;
  }
  if (c.access_token.empty())
    return std::unexpected(std::string(kNotLoggedIn));
  return c;
}

IbtPicker::IbtPicker(PickerServices services)
    : state_(std::make_shared<PickerState>(std::move(services))) {}

void IbtPicker::stop_uploads() noexcept {
  state_->upload_stop.request_stop();
}

IbtPicker::~IbtPicker() {
  if (scheduler_.joinable()) {
    // The stop request wakes the scheduler from its tick wait, but a round already under way runs
    // to its end before join returns.
    scheduler_.request_stop();
    scheduler_.join();
  }
}

void IbtPicker::set_credentials(std::string_view user_id, std::string_view access_token) {
  {
    std::lock_guard lock(state_->user_id_mutex);
    state_->user_id = user_id;
  }
  std::lock_guard lock(state_->access_token_mutex);
  state_->access_token = access_token;
}

void IbtPicker::set_scan_dir(const fs::path& dir) {
  // An empty path is refused rather than stored, so the previous folder stays in use.
  if (dir.empty()) {
    state_->log(logging::Level::Warn, kPickerTarget, "[IbtPicker] 遥测目录为空，保留当前扫描目录");
    return;
  }
  {
    std::lock_guard lock(state_->scan_dir_mutex);
    state_->scan_dir = dir;
  }
  // A relative folder would be created wherever the process happens to run: it is only scanned
  // when it exists.
  if (dir.is_absolute() && !platform::file_metadata(dir)) {
    // A folder that cannot be created is skipped by the rounds while it is missing.
    std::error_code ignored;
    fs::create_directories(dir, ignored);
  }
  state_->log(logging::Level::Info, kPickerTarget,
              fmt::format("[IbtPicker] 扫描目录已更新为 {}", ibt::path_to_text(dir)));
}

fs::path IbtPicker::scan_dir() const {
  std::lock_guard lock(state_->scan_dir_mutex);
  return state_->scan_dir;
}

void IbtPicker::set_auto_upload(bool enabled) noexcept {
  // Read when a round is started; a round already under way keeps the value it was given.
  state_->auto_upload = enabled;
}
bool IbtPicker::auto_upload() const noexcept {
  return state_->auto_upload;
}
void IbtPicker::set_running(bool running) noexcept {
  state_->running = running;
}
bool IbtPicker::running() const noexcept {
  return state_->running;
}

std::uint64_t IbtPicker::status() const {
  std::lock_guard lock(state_->batches_mutex);
  return state_->batches.size();
}

records::IbtStatus IbtPicker::ibt_status() const {
  // The three values are read one after another, not under a common lock, so they may come from
  // slightly different moments.
  return records::IbtStatus{state_->running, state_->auto_upload, status()};
}

std::optional<PickerBatch> IbtPicker::batch(std::string_view source_md5) const {
  std::lock_guard lock(state_->batches_mutex);
  auto it = state_->batches.find(std::string(source_md5));
  if (it == state_->batches.end())
    return std::nullopt;
  // Returns a copy made under the lock, so a later round can replace or erase the batch without
  // affecting the caller.
  return it->second;
}

std::expected<Credentials, std::string> IbtPicker::require_login() const {
  return state_->require_login();
}

void IbtPicker::start_scheduler() {
  if (scheduler_.joinable())
    return;
  // The thread holds its own reference to the state, which therefore stays alive for as long as
  // the loop uses it.
  scheduler_ = std::jthread(
      [state = state_](std::stop_token stop) { scan_scheduler_loop(std::move(stop), *state); });
}

std::expected<records::ScanSummary, std::string> IbtPicker::scan_now() {
  // The upload slot limit doubles as the cap on collect workers per folder.
  return run_scan(state_->services.upload_slots->limit(), state_->auto_upload);
}

std::expected<records::ScanSummary, std::string> IbtPicker::run_scan(std::size_t concurrency,
                                                                     bool auto_upload) {
  // The qualifier is needed to reach the free function, since the member of the same name hides
  // it. If a round is already running, the call returns an error at once instead of waiting.
  return picker::run_scan(*state_, concurrency, auto_upload);
}

} // namespace gridlune::core::picker

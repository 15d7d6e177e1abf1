/*
 * Builds the services behind the commands and stops them again at exit. Adapters put the core
 * picker, analytics, session and IRM objects behind port interfaces. default_services creates the
 * configuration state first, then one pool of upload slots and one token refresher, and hands that
 * same pair to both the picker and the IRM service. IRM, analytics and the updater stay null when
 * their folder or key is absent, so users of AppServices must check for that. shutdown_services
 * later stops the shared refresher before the uploads that depend on it.
 */
#include "gridlune/commands/wiring.hpp"

#include <thread>

#include "gridlune/commands/startup.hpp"
#include "gridlune/commands/update.hpp"
#include "gridlune/core/analytics/analytics.hpp"
#include "gridlune/core/auth/session_store.hpp"
#include "gridlune/core/auth/token_refresher.hpp"
#include "gridlune/core/config/config_store.hpp"
#include "gridlune/core/irm/irm_service.hpp"
#include "gridlune/core/irm/live_capture.hpp"
#include "gridlune/core/picker/picker.hpp"
#include "gridlune/core/uploads/session_tokens.hpp"
#include "gridlune/core/uploads/upload_slots.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/path_text.hpp"

namespace gridlune::commands {

namespace {

constexpr std::string_view kCommandsLogTarget = "gridlune_pc_lib::commands";

// The IBT picker behind the commands' narrow interface.
class PickerAdapter final : public PickerPort {
public:
  explicit PickerAdapter(core::picker::PickerServices services) : picker_(std::move(services)) {}

  records::IbtStatus status() override { return picker_.ibt_status(); }
  std::expected<records::ScanSummary, std::string> scan() override { return picker_.scan_now(); }
  std::expected<std::uint64_t, std::string> upload_batch(const std::string& md5) override {
    return picker_.upload_batch(md5);
  }
  std::expected<std::uint64_t, std::string>
  upload_parts(const std::string& md5, const std::vector<std::uint64_t>& parts) override {
    return picker_.upload_parts(md5, parts);
  }
  std::expected<std::uint64_t, std::string>
  retry_batch(const std::string& md5, std::optional<std::uint64_t> part) override {
    return picker_.retry_batch(md5, part);
  }
  void set_auto_upload(bool enabled) override { picker_.set_auto_upload(enabled); }
  // The text is converted by path_from_text because a std::filesystem::path built from a narrow
  // string reads it in the platform's narrow encoding, which on Windows need not be UTF-8.
  void set_scan_dir(const std::string& dir) override {
    picker_.set_scan_dir(platform::path_from_text(dir));
  }
  void set_credentials(const std::string& user_id, const std::string& token) override {
    picker_.set_credentials(user_id, token);
  }
  // Running is set first, so a scheduler pass that comes at once already finds it set.
  void start() override {
    picker_.set_running(true);
    picker_.start_scheduler();
  }
  void stop_uploads() override { picker_.stop_uploads(); }

private:
  core::picker::IbtPicker picker_;
};

// The analytics handle behind the commands' narrow interface.
class AnalyticsAdapter final : public AnalyticsPort {
public:
  explicit AnalyticsAdapter(std::shared_ptr<core::analytics::Analytics> analytics)
      : analytics_(std::move(analytics)) {}

  // Success here means only that the event was handed to analytics. Whether it is ever sent is not
  // known at this point, so there is no error to return.
  std::expected<void, std::string> report_client_error(const std::string& name,
                                                       const std::string& message,
                                                       const std::string& location,
                                                       const std::string& detail) override {
    core::analytics::report_client_error(*analytics_, name, message, location, detail);
    return {};
  }
  void set_nightly(bool nightly) override { analytics_->set_nightly(nightly); }
  void set_api_base(const std::string& base) override {
    core::analytics::set_api_base(*analytics_, base);
  }
  void shutdown() override { core::analytics::shutdown_analytics(*analytics_); }
  // Passes the shared pointer and not a reference, because the hook keeps a weak pointer to the
  // handle and does nothing of its own once the handle is gone.
  void install_panic_hook() override { core::analytics::install_panic_hook(analytics_); }

private:
  std::shared_ptr<core::analytics::Analytics> analytics_;
};

// session.json and the process's one token refresher, for the session commands.
class SessionAdapter final : public SessionPort {
public:
  SessionAdapter(core::paths::AppPaths paths, std::shared_ptr<core::auth::TokenRefresher> refresher)
      : paths_(std::move(paths)), refresher_(std::move(refresher)) {}

  std::optional<records::SessionModel> load_session() override {
    return core::auth::load_session(paths_);
  }
  void store_session(const records::SessionModel& session) override {
    core::auth::store_session(paths_, session);
  }
  void remove_session() override { core::auth::remove_session(paths_); }
  std::expected<records::SessionModel, std::string>
  refresh_tokens(std::optional<std::string> stale) override {
    // The view points into the parameter `stale`, which lives until this call returns. An absent
    // value is passed on as absent, not as an empty string.
    auto r =
        refresher_->refresh_tokens(stale ? std::optional<std::string_view>(*stale) : std::nullopt);
    // Only the message of the refresher's error crosses the port; its other details are dropped
    // here.
    if (!r)
      return std::unexpected(std::move(r.error().message));
    return std::move(*r);
  }
  // Stops the refresher that the picker and IRM uploads also draw their tokens from, not just
  // refreshes asked for by the session commands.
  void stop_refreshing() override { refresher_->stop(); }

private:
  const core::paths::AppPaths paths_;
  const std::shared_ptr<core::auth::TokenRefresher> refresher_;
};

// The commands' view of the IRM live capture and upload service.
class IrmAdapter final : public IrmPort {
public:
  explicit IrmAdapter(core::irm::IrmServiceOptions options) : service_(std::move(options)) {}
  records::IrmStatus status() override { return service_.status(); }
  void apply_config(bool enabled, std::uint64_t rate_limit_bytes) override {
    service_.apply_config(enabled, rate_limit_bytes);
  }
  void set_credentials(const std::string& user_id, const std::string& access_token) override {
    service_.set_credentials(user_id, access_token);
  }
  void stop_uploads() override { service_.stop_uploads(); }

private:
  core::irm::IrmService service_;
};

// A non-owning view of the process-wide shell for the picker's event sink.
class ShellSink final : public platform::EventSink {
public:
  explicit ShellSink(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}
  void emit(std::string_view name, std::string_view payload) override {
    shell_->emit(name, payload);
  }

private:
  // Shared ownership: the shell stays alive for as long as this sink does, so a late event from
  // the picker still has a target.
  std::shared_ptr<Shell> shell_;
};

} // namespace

// Order matters here: the configuration comes first because later steps read it, and slots,
// refresher and hub address must exist before the picker and IRM options that share them.
AppServices default_services(const CommandContext& context, std::shared_ptr<LinkPort> link,
                             const ServiceOptions& options) {
  AppServices services;
  services.config = std::make_shared<core::config::ConfigState>(
      context.paths, core::config::effective_config(context.paths));
  // A snapshot for start-up. Later changes do not flow through it; they reach the running services
  // by calls such as apply_config, set_nightly and set_api_base.
  const records::AppConfig config = services.config->get_config();
  // One pool for both uploaders, so picker and IRM uploads together keep to a single limit.
  // hardware_concurrency may return 0 when the count is unknown, and upload_slot_limit has to cope
  // with that.
  auto slots = std::make_shared<core::uploads::UploadSlots>(
      core::uploads::upload_slot_limit(std::thread::hardware_concurrency()));

  auto refresher = std::make_shared<core::auth::TokenRefresher>(context.paths);
  services.sessions = std::make_shared<SessionAdapter>(context.paths, refresher);

  core::picker::PickerServices picker;
  picker.sink = core::picker::forward_ibt_events(std::make_shared<ShellSink>(context.shell));
  // The link is captured by value and so kept alive by the callback. A null link counts as not
  // connected.
  picker.connected = [link] { return link && link->connected(); };
  picker.upload_slots = slots;
  // Both part uploads go to the hub service's built-in origin; fsServer is for analytics.
  const std::string hub = options.hub_base_url.empty() ? std::string(core::config::kDefaultFsServer)
                                                       : options.hub_base_url;
  picker.hub_base_url = hub;
  // The same refresher as the session commands, so an upload's retry after a rejected token and
  // refresh_session never refresh twice.
  picker.tokens = core::uploads::refresher_tokens(refresher);
  // Aliasing an empty shared_ptr gives a pointer that owns nothing: it is non-null but never
  // deletes the folders. context.folders must therefore outlive the picker.
  picker.folders = std::shared_ptr<const platform::KnownFolders>(
      std::shared_ptr<const platform::KnownFolders>(), context.folders);
  services.picker = std::make_shared<PickerAdapter>(std::move(picker));

  // IRM keeps its queue and recordings under the root; without one there is no IRM service.
  // It starts (capture and upload workers) only once the configuration switches it on.
  if (auto queue = context.paths.irm_upload_queue_file()) {
    core::irm::IrmServiceOptions irm;
    irm.upload.queue_file = *queue;
    // Dereferenced without a check of its own: this relies on the recordings folder having a value
    // whenever the queue file has one, as both lie under the root.
    irm.upload.recordings_dir = *context.paths.irm_recordings_dir();
    // The limit sits in a shared atomic, so its value can be changed while upload threads read it.
    // The configuration gives only its first value.
    irm.upload.rate_limit =
        std::make_shared<std::atomic<std::uint64_t>>(config.irm_upload_rate_limit_bytes);
    irm.upload.connected = [link] { return link && link->connected(); };
    irm.upload.upload_slots = slots;
    irm.upload.tokens = core::uploads::refresher_tokens(refresher);
    irm.upload.hub_base_url = hub;
    irm.capture = core::irm::live_capture_factory();
    services.irm = std::make_shared<IrmAdapter>(std::move(irm));
  } else {
    logging::warn(kCommandsLogTarget, "{}", kIrmOffWithoutDocuments);
  }

  // Analytics keeps its queue and crash marker under the root; without one it stays off.
  if (auto folder = context.paths.analytics_dir()) {
    // init_analytics returns a handle even when something went wrong, so the result is used
    // without a null check.
    auto analytics = core::analytics::init_analytics(
        *folder, config.update_channel == records::UpdateChannel::Nightly, config.fs_server);
    // With the uploader switched off, or its thread failing to start, the handle is still put into
    // service: events are queued but not sent by this run.
    if (options.start_uploader) {
      if (auto r = core::analytics::spawn_uploader(analytics); !r)
        logging::warn(kCommandsLogTarget, "{}", r.error());
    }
    services.analytics = std::make_shared<AnalyticsAdapter>(std::move(analytics));
  } else {
    logging::warn(kCommandsLogTarget, "{}", kAnalyticsOffWithoutDocuments);
  }

  // Without a public key no update service is made, and both cmd_check_update and
  // download_and_install answer that the updater is missing.
  if (!options.updater_pubkey.empty()) {
    core::update::UpdaterSettings updater;
    updater.pubkey = options.updater_pubkey;
    updater.current_version = options.version;
    updater.installer_args = options.installer_args;
    services.updates = std::make_shared<UpdateService>(std::move(updater));
  }
  return services;
}

// Each service is optional, so each step is skipped when its pointer is null. Analytics goes
// first: its shutdown empties the crash marker, so a later step that hangs and gets killed is not
// reported as an abnormal exit at the next start.
void shutdown_services(AppState& state) {
  if (state.analytics_handle)
    state.analytics_handle->shutdown();
  // Network work ends at once: what was being sent stays queued or retryable. The refresher
  // goes first, so no upload waits on a refresh; no slot lock is held while the IRM workers
  // are joined.
  if (state.token_refresher)
    state.token_refresher->stop_refreshing();
  // The pointer is copied out under the slot's lock and the lock ends with the inner `if`, before
  // stop_uploads runs. The copy keeps the picker alive meanwhile. If the lock cannot be had, the
  // pointer stays null and the step is skipped.
  std::shared_ptr<PickerPort> picker;
  if (state.ibt_picker) {
    if (auto slot = state.ibt_picker->lock())
      picker = **slot;
  }
  if (picker)
    picker->stop_uploads();
  // Same pattern as for the picker, in a separate step, so the two slot locks are never held
  // together.
  std::shared_ptr<IrmPort> irm;
  if (state.irm_service) {
    if (auto slot = state.irm_service->lock())
      irm = **slot;
  }
  if (irm)
    irm->stop_uploads();
}

// The flag registered here is what has_autostart_flag looks for at start-up and what restart_args
// removes, so all three must keep using the same constant.
platform::LoginItem program_login_item(std::filesystem::path executable) {
  return platform::LoginItem{"gridlune-pc",
                             "GridLune Telemetry Analytics",
                             std::move(executable),
                             {std::string(kAutostartFlag)}};
}

} // namespace gridlune::commands

/*
 * Runs one capture thread and the upload workers behind a single enabled switch. Starting launches
 * the workers first, then a thread that builds a capture session around the uploader and calls its
 * pass until a stop is requested. The switch mutex stays held while that thread is joined, so code
 * running on the capture thread must not take it. The rate limit is a shared atomic that the
 * uploader's options also hold, so a new value is stored once for both.
 */
#include "gridlune/core/irm/irm_service.hpp"

#include <exception>

#include "gridlune/logging/log.hpp"
#include "gridlune/platform/thread.hpp"

namespace gridlune::core::irm {

IrmService::IrmService(IrmServiceOptions options)
    : rate_(std::make_shared<std::atomic<std::uint64_t>>(options.rate_limit)),
      capture_factory_(std::move(options.capture)), recordings_dir_(options.upload.recordings_dir),
      enabled_(options.enabled) {
  options.upload.rate_limit = rate_;
  if (!options.upload.clock)
    options.upload.clock = platform::shared_system_clock();
  // The options are moved into the uploader next, so the shared rate and the clock must be placed
  // in them, and the clock copied here, before that happens.
  clock_ = options.upload.clock;
  uploader_ = std::make_unique<IrmUploader>(std::move(options.upload));
  enabled_flag_ = enabled_;
}

IrmService::~IrmService() {
  {
    // Capture ends before the workers stop, because the session holds a reference to the uploader
    // and uses it until end_session() has returned.
    std::lock_guard lock(switch_mutex_);
    stop_capture_locked();
  }
  uploader_->stop_workers();
}

void IrmService::start() {
  std::lock_guard lock(switch_mutex_);
  start_locked();
}

void IrmService::start_locked() {
  if (!enabled_) {
    logging::info(kIrmManagerTarget, "[IrmService] 未启用，跳过启动");
    return;
  }
  uploader_->start_workers();
  if (capture_.joinable())
    return; // one capture thread at a time; it is already running
  auto t = platform::spawn_jthread("gridlune-irm-capture",
                                   [this](std::stop_token stop) { capture_main(stop); });
  if (!t) {
    logging::error(kIrmManagerTarget, "启动 IRM 采集线程失败: {}", t.error());
    return;
  }
  capture_ = std::move(*t);
}

void IrmService::stop_capture_locked() {
  if (!capture_.joinable())
    return;
  capture_.request_stop();
  capture_.join(); // ends within one pass, after ending a running recording
  capture_ = std::jthread();
}

void IrmService::stop_uploads() {
  uploader_->stop_workers();
}

// Disabling ends capture alone; the upload workers keep running until stop_uploads() or the
// destructor.
void IrmService::apply_config(bool enabled, std::uint64_t rate_limit) {
  std::lock_guard lock(switch_mutex_);
  rate_->store(rate_limit);
  enabled_ = enabled;
  // A copy of enabled_ for status(), which takes no switch lock and so does not wait while another
  // call joins the capture thread.
  enabled_flag_ = enabled;
  if (enabled)
    start_locked();
  else
    stop_capture_locked();
}

void IrmService::set_credentials(std::string_view user_id, std::string_view access_token) {
  {
    std::lock_guard lock(user_mutex_);
    user_id_.assign(user_id);
  }
  uploader_->set_access_token(access_token);
}

std::optional<std::string> IrmService::stored_user_id() const {
  // The capture thread comes here through the session's credential callback, so this needs a mutex
  // other than switch_mutex_: stop_capture_locked() holds that one while it waits for the thread.
  std::lock_guard lock(user_mutex_);
  if (user_id_.empty())
    return std::nullopt;
  return user_id_;
}

records::IrmStatus IrmService::status() {
  const IrmUploadStatus up = uploader_->upload_status();
  records::IrmStatus s;
  s.recording = recording_.load();
  s.enabled = enabled_flag_.load();
  s.capturing = capturing_.load();
  s.pending = up.pending;
  s.in_flight = up.in_flight;
  s.retrying = up.retrying;
  s.uploaded_parts = up.uploaded_parts;
  s.speed_bps = up.speed_bps;
  s.last_error = up.last_error;
  return s;
}

void IrmService::capture_main(std::stop_token stop) {
  capturing_ = true;
  // Clears both flags on each way out of the thread, the early returns included, so status()
  // cannot go on reporting a capture that has ended.
  struct Done {
    IrmService& s;
    ~Done() {
      s.recording_ = false;
      s.capturing_ = false;
    }
  } done{*this};
  if (!capture_factory_) {
    // No live source on this build: the thread only marks the module as capturing.
    while (!stop.stop_requested())
      clock_->sleep_for(kReconnectPause, stop);
    return;
  }
  std::unique_ptr<CaptureSession> session;
  try {
    session = capture_factory_(
        recordings_dir_, *uploader_, [this] { return stored_user_id(); }, kSegmentMaxBytes);
  } catch (const std::exception& e) {
    logging::error(kIrmManagerTarget, "IRM 采集 feed 错误: {}", e.what());
  }
  if (!session)
    return;
  while (!stop.stop_requested()) {
    bool connected = false;
    try {
      // A pass that throws leaves connected false, so repeated errors are also spaced by the pause
      // below.
      connected = session->pass();
    } catch (const std::exception& e) {
      logging::error(kIrmManagerTarget, "IRM 采集 feed 错误: {}", e.what());
    }
    recording_ = session->recording();
    if (!connected) // the simulator is absent: try again in a second, not in a tight loop
      clock_->sleep_for(kReconnectPause, stop);
  }
  try {
    session->end_session();
  } catch (const std::exception& e) {
    logging::error(kIrmManagerTarget, "IRM 采集退出收尾失败: {}", e.what());
  }
}

} // namespace gridlune::core::irm

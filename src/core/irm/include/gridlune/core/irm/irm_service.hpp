#pragma once
// The IRM service: the module switch (irmModuleEnabled), the one capture thread
// "gridlune-irm-capture" that reads the simulator and drives the recorder, the credentials of
// the uploads, and the status of get_irm_status. The upload half is IrmUploader; its workers are
// started once per process, at the first start.
//
// Switching off ends the capture thread after its current pass: a recording in progress is
// ended and its open segment finished and queued. Switching on again waits for a capture thread
// still on its way out, so there is never more than one. Destroying the service (at exit) does
// the same as switching off, then stops the upload workers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "gridlune/core/irm/engine.hpp"
#include "gridlune/core/irm/upload_worker.hpp"
#include "gridlune/core/records/picker_status.hpp"

namespace gridlune::core::irm {

inline constexpr std::string_view kIrmManagerTarget = "gridlune_pc_lib::core::irm::manager";
// How long the capture thread waits before it tries the simulator again.
inline constexpr std::chrono::milliseconds kReconnectPause{1000};

// The live source and the recorder as the capture thread drives them.
class CaptureSession {
public:
  virtual ~CaptureSession() = default;
  // One pass: waits up to a second for a frame and feeds it to the recorder (a lost connection
  // ends a running recording). False when the simulator is not connected (the thread then
  // pauses before the next try).
  virtual bool pass() = 0;
  // Whether a recording session is active.
  virtual bool recording() const = 0;
  // Ends a running recording: its open segment is finished and queued.
  virtual void end_session() = 0;
};

// Builds the capture of one capture thread: the recordings folder, the uploader that takes each
// closed segment, the user id of the login session (none when signed out) and the largest
// segment size.
using CaptureFactory = std::function<std::unique_ptr<CaptureSession>(
    const std::filesystem::path& recordings_dir, IrmUploader& uploader,
    std::function<std::optional<std::string>()> user_id, std::uint64_t max_segment_bytes)>;

struct IrmServiceOptions {
  IrmUploaderServices upload; // queue file, recordings folder, slots, tokens, probe, ...
  bool enabled = false;       // irmModuleEnabled
  std::uint64_t rate_limit = 0;
  // Empty: no live source on this build; the module then only uploads.
  CaptureFactory capture;
};

class IrmService {
public:
  explicit IrmService(IrmServiceOptions options);
  ~IrmService();
  IrmService(const IrmService&) = delete;
  IrmService& operator=(const IrmService&) = delete;

  // Starts the module when it is enabled: the upload workers (once) and the capture thread.
  void start();
  // The body of set_config: stores the rate (for the next upload attempt) and the switch; on
  // starts a stopped module, off stops the capture (the upload workers keep running).
  void apply_config(bool enabled, std::uint64_t rate_limit);
  // For shutting down: stops the upload workers and waits for them. An upload in progress ends
  // at once and its part stays queued as it was; the workers are not started again.
  void stop_uploads();
  // The session's user id and access token (empty texts when signed out).
  void set_credentials(std::string_view user_id, std::string_view access_token);
  // A copy of the user id, none when empty.
  std::optional<std::string> stored_user_id() const;

  records::IrmStatus status();
  IrmUploader& uploader() noexcept { return *uploader_; }

private:
  void start_locked();
  void stop_capture_locked();
  void capture_main(std::stop_token stop);

  std::shared_ptr<std::atomic<std::uint64_t>> rate_;
  std::unique_ptr<IrmUploader> uploader_;
  CaptureFactory capture_factory_;
  std::filesystem::path recordings_dir_;
  std::shared_ptr<platform::Clock> clock_;

  mutable std::mutex user_mutex_;
  std::string user_id_;

  std::mutex switch_mutex_; // start, apply_config and the destructor, one at a time
  bool enabled_ = false;
  std::atomic<bool> enabled_flag_{false};
  std::atomic<bool> capturing_{false};
  std::atomic<bool> recording_{false};
  std::jthread capture_;
};

} // namespace gridlune::core::irm

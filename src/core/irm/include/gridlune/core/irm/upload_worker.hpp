#pragma once
// The IRM uploader: the persistent queue of closed segments, the worker threads that drain it
// ("gridlune-irm-upload-N", one per shared upload slot), their retry rules, the access token they
// use, and the figures of get_irm_status.
//
// While the simulator is connected the workers go one at a time through a gate of one slot,
// paced to the configured rate, backing off 1, 2, 4, 8, 16 then 30 s after failures; otherwise as
// many at once as there are shared slots, unpaced, retrying after 1 s. A permanent failure holds
// the part for 60 s. Parts are never dropped; a successful upload deletes the segment file.
//
// A worker takes a shared upload slot first, then (connected) the gate, and only then may wait
// for the token refresher; it never holds the queue's lock while waiting, sending or refreshing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gridlune/core/irm/part_request.hpp"
#include "gridlune/core/irm/segment_recovery.hpp"
#include "gridlune/core/irm/upload_queue.hpp"
#include "gridlune/core/uploads/hub_transport.hpp"
#include "gridlune/core/uploads/session_tokens.hpp"
#include "gridlune/core/uploads/upload_slots.hpp"
#include "gridlune/platform/file_lock.hpp"

namespace gridlune::core::irm {

inline constexpr std::chrono::milliseconds kIdleSleep{500};
inline constexpr std::chrono::milliseconds kNoTokenSleep{2000};
inline constexpr std::uint64_t kHoldMs = 60'000;
// How long a measured speed is shown.
inline constexpr std::uint64_t kSpeedShownMs = 3000;

struct IrmUploadStatus {
  std::uint64_t pending = 0;
  std::uint64_t retrying = 0;
  bool in_flight = false;
  std::uint64_t uploaded_parts = 0;
  std::uint64_t speed_bps = 0;
  std::optional<std::string> last_error;
  friend bool operator==(const IrmUploadStatus&, const IrmUploadStatus&) = default;
};

// The wait after a retryable failure: 1 s while not connected; while connected 2^attempts s
// (attempts before this failure) up to 30 s.
std::uint64_t backoff_ms(bool connected, std::uint32_t attempts_before) noexcept;

// "part#<index> " and the first 300 characters of the text, with "…" when it was longer.
std::string format_part_error(std::uint32_t part_index, std::string_view text);

struct IrmUploaderServices {
  std::filesystem::path queue_file;     // root / irm-upload-queue.json
  std::filesystem::path recordings_dir; // root / irm-recordings
  // irmUploadRateLimitBytes, shared with the configuration path; read at each attempt.
  std::shared_ptr<std::atomic<std::uint64_t>> rate_limit;
  uploads::ConnectedProbe connected;
  std::shared_ptr<uploads::UploadSlots> upload_slots;
  std::shared_ptr<uploads::SessionTokens> tokens;
  // Empty members take the system's: transport, clock, the built-in hub (a configured fsServer
  // is not used for part uploads).
  std::shared_ptr<uploads::HubTransport> transport;
  std::string hub_base_url;
  std::shared_ptr<platform::Clock> clock;
};

class IrmUploader {
public:
  // Loads the queue and, when this process owns it (an exclusive lock on
  // "<queue file>.lock", held for the uploader's life), settles what a crash left behind: parts
  // whose file is gone are forgotten, and segments that never reached the queue are queued.
  explicit IrmUploader(IrmUploaderServices services);
  // Stops the workers and waits for them; an attempt in progress ends at its next read.
  ~IrmUploader();
  IrmUploader(const IrmUploader&) = delete;
  IrmUploader& operator=(const IrmUploader&) = delete;

  // The token handed over by the session commands; used when the session gives none.
  void set_access_token(std::string_view token);
  // A fresh session token, else the handed-over one, else none.
  std::optional<std::string> current_access_token();

  // Queues a closed segment (logged); false when refused (outside the recordings folder).
  bool enqueue_part(const std::filesystem::path& path, const records::IrmPartMeta& meta,
                    std::uint32_t part_index);

  // Starts one worker per shared upload slot; later calls do nothing. A worker that cannot be
  // started is logged and the others run.
  void start_workers();
  std::size_t worker_count() const;
  // Asks the workers to stop and waits for them.
  void stop_workers();

  IrmUploadStatus upload_status();
  // Set back to 0 by the recorder at every session start.
  void reset_uploaded_parts() noexcept { uploaded_parts_.store(0); }

  // One round of a worker: take the first due part and attempt it. Returns false when there was
  // nothing to do (the worker then sleeps).
  enum class Round { Idle, NoToken, Attempted };
  Round run_round(std::stop_token stop);

  UploadQueue& queue() noexcept { return queue_; }
  // The segments queued at start-up because a crash had left them out of the queue.
  const RecoveryReport& recovered() const noexcept { return recovered_; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& rate_limit() const noexcept {
    return services_.rate_limit;
  }

private:
  void settle_left_behind();
  bool connected() const noexcept;
  void worker_main(std::stop_token stop, std::size_t index);
  std::expected<void, IrmUploadError> attempt(const records::PendingPart& part,
                                              const std::string& token, std::uint64_t rate,
                                              std::stop_token stop);
  void record_outcome(records::PendingPart part, const std::expected<void, IrmUploadError>& result);
  void set_last_error(std::string text);

  IrmUploaderServices services_;
  UploadQueue queue_;
  std::optional<platform::LockableFile> queue_lock_;
  RecoveryReport recovered_;
  uploads::UploadSlots connected_gate_{1};
  std::atomic<std::uint64_t> uploaded_parts_{0};
  std::atomic<std::uint64_t> in_flight_{0};
  UploadSpeed speed_;
  std::mutex last_error_mutex_;
  std::optional<std::string> last_error_;
  std::mutex token_mutex_;
  std::string access_token_;
  std::atomic<bool> started_{false};
  mutable std::mutex workers_mutex_;
  std::vector<std::jthread> workers_;
};

} // namespace gridlune::core::irm

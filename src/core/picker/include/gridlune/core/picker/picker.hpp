#pragma once
// The IBT picker: finds the IBT files the simulator has finished writing in the telemetry
// folders, scans each into one-lap parts (a batch per file, keyed by the file's MD5), tells the
// interface through `ibt://event`, and uploads the parts the interface asks for to the hub
// service under the user's login session.
//
// The picker never uploads by itself: the automatic-upload setting only travels in the `ready`
// events, and uploads start through upload_batch, upload_parts and retry_batch alone. Nothing of
// it is written to disk; after a restart every file is scanned again.
//
// Threads: scan rounds come from scan_now (a command's worker) and from the scheduler thread,
// one at a time; each round's folder scans run on scoped collect workers; each upload run on
// scoped upload workers, every part holding one shared upload slot. The picker's own locks are
// held only for a copy, a lookup or an update, never across file access, a request or an event.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gridlune/core/auth/credentials.hpp"
#include "gridlune/core/picker/hub_upload.hpp"
#include "gridlune/core/records/picker_status.hpp"
#include "gridlune/core/uploads/session_tokens.hpp"
#include "gridlune/core/uploads/upload_slots.hpp"
#include "gridlune/platform/clock.hpp"
#include "gridlune/platform/event_sink.hpp"
#include "gridlune/platform/known_folders.hpp"
#include "gridlune/records/lap_split.hpp"

namespace gridlune::core::picker {

inline constexpr std::string_view kIbtEventName = "ibt://event";

// Log targets of the picker's lines.
inline constexpr std::string_view kPickerTarget = "gridlune_pc_lib::core::ibt::picker";
inline constexpr std::string_view kScanTarget = "gridlune_pc_lib::core::ibt::picker::scan";
inline constexpr std::string_view kCollectTarget = "gridlune_pc_lib::core::ibt::picker::collect";
inline constexpr std::string_view kUploadTarget = "gridlune_pc_lib::core::ibt::picker::upload";

// A file larger than this (300 MiB) is never analysed; an empty one neither.
inline constexpr std::uint64_t kMaxReadyBytes = 314'572'800;
// How long a round waits to see whether its candidate files are still growing.
inline constexpr std::chrono::seconds kSettleWait{2};
inline constexpr std::chrono::seconds kSchedulerTick{5};
inline constexpr std::chrono::seconds kPeriodicInterval{300};

inline constexpr std::string_view kNotLoggedIn = "未登录（缺少 token 或 userId），无法上传";
inline constexpr std::string_view kScanRunning = "已有扫描正在进行";

// Receives every event of the picker, on whichever thread made it, never under a picker lock.
using IbtEventSink = std::function<void(const records::IbtEvent&)>;
// The sink that emits each event as `ibt://event` with its compact JSON payload.
IbtEventSink forward_ibt_events(std::shared_ptr<platform::EventSink> sink);

using auth::Credentials;
using uploads::ConnectedProbe;
using uploads::SessionTokens;
using uploads::TokenError;

// One source file awaiting upload: the value of the batch map, keyed by its source MD5.
struct PickerBatch {
  records::IbtSplit split;
  std::filesystem::path source_path;   // where the file was found
  std::vector<std::uint64_t> uploaded; // part indexes uploaded, each once, first success first
  std::map<std::uint64_t, std::string> failed; // part index -> its last failure text
  bool started = false; // set by the first upload_batch and by upload_parts; never cleared
};

// What the picker is built on. Empty members take the system's: clock, known folders, upload
// slots (one per logical processor), the HTTP transport to the hub.
struct PickerServices {
  IbtEventSink sink;
  ConnectedProbe connected;
  std::shared_ptr<uploads::UploadSlots> upload_slots;
  std::shared_ptr<SessionTokens> tokens;
  std::shared_ptr<HubTransport> transport;
  // The hub service's origin, without a trailing separator; empty: the program's built-in hub
  // (the default of fsServer). The program passes the built-in hub: a configured fsServer is
  // not used for part uploads, IBT or IRM.
  std::string hub_base_url;
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<const platform::KnownFolders> folders;
};

// The simulator's own telemetry folder: Documents/iRacing/telemetry; the empty path when the
// Documents folder is unknown (the rounds then scan the configured folder alone).
std::filesystem::path default_telemetry_dir(const platform::KnownFolders& folders);

// For each requested index, in the given order, a copy of the first part with that partIndex;
// unknown indexes are skipped and a repeated index is taken once.
std::vector<records::LapPart> select_parts(std::span<const std::uint64_t> indexes,
                                           const records::IbtSplit& split);

// Fastest lap first (ascending lapTimeSecs), stable; NaN compares equal to everything.
void sort_by_lap_time(std::vector<records::LapPart>& parts);

// When the scheduler runs rounds: on the simulator's connected-to-disconnected edge, and once
// at least kPeriodicInterval whole seconds have passed since the timer start (restarted after
// each periodic round).
class ScanSchedule {
public:
  explicit ScanSchedule(platform::Clock::Steady start) : timer_start_(start) {}
  // True on the tick at which `connected` drops from true to false.
  bool disconnected_edge(bool connected) noexcept;
  bool periodic_due(platform::Clock::Steady now) const noexcept;
  void restart(platform::Clock::Steady now) noexcept { timer_start_ = now; }

private:
  platform::Clock::Steady timer_start_;
  bool last_connected_ = false;
};

struct PickerState; // the shared cells, held by the picker and its threads

class IbtPicker {
public:
  explicit IbtPicker(PickerServices services);
  // Stops the scheduler thread and waits for it (a round in progress finishes first).
  ~IbtPicker();
  // For shutting down: ends the running upload runs at once. The part being sent and the parts
  // not yet sent are recorded as failed ("上传失败：上传已停止"), so a retry of the batch sends
  // them; a run started later ends the same way without sending anything.
  void stop_uploads() noexcept;
  IbtPicker(const IbtPicker&) = delete;
  IbtPicker& operator=(const IbtPicker&) = delete;

  // Settings, written by start-up, the configuration and the session commands.
  void set_credentials(std::string_view user_id, std::string_view access_token);
  // An empty path keeps the current folder (with a warning); a missing absolute folder is
  // created (a relative one never is: nothing is written relative to the working directory).
  void set_scan_dir(const std::filesystem::path& dir);
  std::filesystem::path scan_dir() const;
  void set_auto_upload(bool enabled) noexcept;
  bool auto_upload() const noexcept;
  void set_running(bool running) noexcept;
  bool running() const noexcept;

  // Number of batches, whatever their parts' outcomes.
  std::uint64_t status() const;
  // {running, enabled = auto upload, pendingBatches}: the reply of ibt_status.
  records::IbtStatus ibt_status() const;
  // A copy of the batch under `source_md5`.
  std::optional<PickerBatch> batch(std::string_view source_md5) const;

  // The credentials of an upload run: the user id must be set; the token is a fresh session
  // token, else the one handed over by set_credentials.
  std::expected<Credentials, std::string> require_login() const;

  // Starts the scheduler thread (once; later calls do nothing).
  void start_scheduler();

  // One scan round with the upload-slot limit as concurrency: the body of ibt_scan.
  std::expected<records::ScanSummary, std::string> scan_now();
  std::expected<records::ScanSummary, std::string> run_scan(std::size_t concurrency,
                                                            bool auto_upload);

  // Upload runs; each returns the number of parts this run uploaded with success.
  // Every part of the batch, once per batch (0 when the batch has already started).
  std::expected<std::uint64_t, std::string> upload_batch(std::string_view source_md5);
  // The named parts (each once), marking the batch started.
  std::expected<std::uint64_t, std::string>
  upload_parts(std::string_view source_md5, std::span<const std::uint64_t> part_indices);
  // One failed part, or every failed part when no index is given.
  std::expected<std::uint64_t, std::string> retry_batch(std::string_view source_md5,
                                                        std::optional<std::uint64_t> part_index);

private:
  std::shared_ptr<PickerState> state_;
  std::jthread scheduler_;
};

} // namespace gridlune::core::picker

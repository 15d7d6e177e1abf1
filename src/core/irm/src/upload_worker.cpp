/*
 * Runs background threads that take due parts from a queue and send them to the hub, one part per
 * round. A round takes a part, looks up a token, waits for an upload slot, sends, and settles the
 * part with the queue as uploaded or failed; a failure not caused by stopping gets a new retry
 * time and attempt count. Construction tidies the queue before start_workers can run, and
 * destruction stops and joins the workers. The token, the last error and the worker list each have
 * a mutex while the counters are atomics, so upload_status can run beside the workers.
 */
#include "gridlune/core/irm/upload_worker.hpp"

#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "gridlune/core/config/config_store.hpp"
#include "gridlune/core/irm/segment_recovery.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/platform/thread.hpp"
#include "gridlune/support/reply_text.hpp"

namespace gridlune::core::irm {

namespace fs = std::filesystem;
using records::PendingPart;

// While connected the wait doubles from 1 s and levels off at 30 s: 0 earlier attempts give 1 s, 3
// give 8 s, 4 give 16 s, and 5 or more give 32 s cut to 30 s. Otherwise it is a flat 1 s. Capping
// the exponent first keeps the shift in range for a huge attempt count.
std::uint64_t backoff_ms(bool connected, std::uint32_t attempts_before) noexcept {
  if (!connected)
    return 1000;
  const std::uint32_t exp = std::min<std::uint32_t>(attempts_before, 5);
  return std::min<std::uint64_t>(std::uint64_t{1} << exp, 30) * 1000;
}

std::string format_part_error(std::uint32_t part_index, std::string_view text) {
  std::string head = support::first_chars(text, 300);
  // A 301st character makes the longer prefix bigger in bytes, which is how a cut is recognised; a
  // text of exactly 300 characters gets no ellipsis.
  const bool cut = support::first_chars(text, 301).size() > head.size();
  return fmt::format("part#{} {}{}", part_index, head, cut ? "\u2026" : "");
}

namespace {

// Fills what the caller left empty, so later code can dereference rate_limit, upload_slots,
// transport and clock without checks. tokens and connected may stay empty and are tested where
// they are used.
IrmUploaderServices with_defaults(IrmUploaderServices s) {
  if (!s.rate_limit)
    s.rate_limit = std::make_shared<std::atomic<std::uint64_t>>(0);
  if (!s.upload_slots)
    s.upload_slots = std::make_shared<uploads::UploadSlots>(uploads::default_upload_slot_limit());
  if (!s.transport)
    s.transport = uploads::system_hub_transport();
  if (s.hub_base_url.empty())
    s.hub_base_url = config::kDefaultFsServer;
  if (!s.clock)
    s.clock = platform::shared_system_clock();
  return s;
}

} // namespace

// queue_ is built from paths held in services_, so services_ must be initialised first; the
// declaration order of the members decides that, not the order of this list.
IrmUploader::IrmUploader(IrmUploaderServices services)
    : services_(with_defaults(std::move(services))),
      queue_(services_.queue_file, services_.recordings_dir) {
  settle_left_behind();
}

void IrmUploader::settle_left_behind() {
  // Only the process that owns the queue may tidy it: another copy of the program may be
  // recording into the same folder right now.
  if (services_.queue_file.empty())
    return;
  fs::path lock_path = services_.queue_file;
  lock_path += ".lock";
  std::error_code ec;
  if (lock_path.has_parent_path())
    fs::create_directories(lock_path.parent_path(), ec);
  auto lock = platform::LockableFile::open(lock_path);
  if (lock) {
    if (auto held = lock->try_lock_exclusive(); !held) {
      logging::warn(kIrmUploadTarget, "IRM 上传队列正被另一进程使用，跳过启动时的整理: {}",
                    held.error());
      return;
    }
    // Moved into a member so that the lock outlasts this function; dropping it here would let a
    // second process tidy the queue while this one is still using it.
    queue_lock_.emplace(std::move(*lock));
  } else {
    logging::warn(kIrmUploadTarget, "无法打开 IRM 上传队列锁文件（照常整理）: {}", lock.error());
  }
  for (const auto& p : queue_.drop_parts_without_file())
    logging::info(kIrmUploadTarget, "IRM 分片文件已不存在（已上传或已删除），移出队列 part#{}: {}",
                  p.part_index, platform::path_to_text(p.path));
  recovered_ = recover_unqueued_segments(queue_);
}

IrmUploader::~IrmUploader() {
  stop_workers();
}

void IrmUploader::set_access_token(std::string_view token) {
  std::lock_guard lock(token_mutex_);
  access_token_.assign(token);
}

// Prefers a fresh session token and falls back on the one from set_access_token when the session
// fails or yields an empty string. nullopt makes run_round put its part back.
std::optional<std::string> IrmUploader::current_access_token() {
  if (services_.tokens) {
    // An error here is not worth a line: the handed-over token may still work.
    auto fresh = services_.tokens->fresh_access_token();
    if (fresh && !fresh->empty())
      return std::move(*fresh);
  }
  std::lock_guard lock(token_mutex_);
  if (access_token_.empty())
    return std::nullopt;
  return access_token_;
}

bool IrmUploader::enqueue_part(const fs::path& path, const records::IrmPartMeta& meta,
                               std::uint32_t part_index) {
  logging::info(kIrmUploadTarget, "IRM 分片入队 part#{}（sessionId={}，{}）", part_index,
                meta.session_id, platform::path_to_text(path));
  return queue_.enqueue(path, meta, part_index);
}

bool IrmUploader::connected() const noexcept {
  if (!services_.connected)
    return false;
  // An exception leaving a noexcept function would terminate the process, so whatever the probe
  // throws has to end here.
  try {
    return services_.connected();
  } catch (...) {
    return false; // a failing probe means no simulator we could take bandwidth from
  }
}

void IrmUploader::start_workers() {
  // stop_workers does not clear this flag, so a later call returns at once, even if some threads
  // failed to spawn the first time.
  if (started_.exchange(true))
    return;
  std::lock_guard lock(workers_mutex_);
  const std::size_t limit = services_.upload_slots->limit();
  for (std::size_t i = 0; i < limit; ++i) {
    auto t = platform::spawn_jthread(fmt::format("gridlune-irm-upload-{}", i),
                                     [this, i](std::stop_token stop) { worker_main(stop, i); });
    if (!t) {
      logging::error(kIrmUploadTarget, "启动 IRM 上传 worker 线程失败: {}", t.error());
      continue;
    }
    workers_.push_back(std::move(*t));
  }
}

std::size_t IrmUploader::worker_count() const {
  std::lock_guard lock(workers_mutex_);
  return workers_.size();
}

void IrmUploader::stop_workers() {
  // Swapping the list out keeps the joins outside the lock, so worker_count() need not wait for an
  // upload to end. Every worker is asked to stop before the first join, which lets them wind down
  // together instead of one after another.
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(workers_mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers)
    w.request_stop();
  workers.clear(); // joins
}

// After an attempt, successful or not, the loop goes straight on to the next due part; it pauses
// only when nothing is due, no token is available or a round threw. Both handlers are needed
// because an exception escaping a thread function terminates the process.
void IrmUploader::worker_main(std::stop_token stop, std::size_t) {
  platform::Clock& clock = *services_.clock;
  while (!stop.stop_requested()) {
    std::chrono::milliseconds pause{0};
    try {
      switch (run_round(stop)) {
      case Round::Idle:
        pause = kIdleSleep;
        break;
      case Round::NoToken:
        pause = kNoTokenSleep;
        break;
      case Round::Attempted:
        break;
      }
    } catch (const std::exception& e) {
      logging::error(kIrmUploadTarget, "IRM 上传 worker 出错（继续运行）: {}", e.what());
      pause = kIdleSleep;
    } catch (...) {
      logging::error(kIrmUploadTarget, "IRM 上传 worker 出错（继续运行）: 未知错误");
      pause = kIdleSleep;
    }
    if (pause.count() > 0)
      clock.sleep_for(pause, stop);
  }
}

// A std::exception from the upload becomes a retryable failure not marked unauthorized, so it
// takes the ordinary backoff path in record_outcome. Anything else thrown passes on to run_round.
std::expected<void, IrmUploadError> IrmUploader::attempt(const PendingPart& part,
                                                         const std::string& token,
                                                         std::uint64_t rate, std::stop_token stop) {
  IrmPartUpload upload;
  upload.access_token = token;
  upload.base_url = services_.hub_base_url;
  upload.path = part.path;
  upload.meta = part.meta;
  upload.part_index = part.part_index;
  upload.rate = rate;
  try {
    return upload_irm_part(*services_.transport, upload, speed_, *services_.clock, stop);
  } catch (const std::exception& e) {
    return std::unexpected(IrmUploadError{fmt::format("上传请求失败: {}", e.what()), true, false});
  }
}

IrmUploader::Round IrmUploader::run_round(std::stop_token stop) {
  auto taken = queue_.take_due(services_.clock->unix_ms());
  if (!taken)
    return Round::Idle;
  PendingPart part = std::move(*taken);
  std::expected<void, IrmUploadError> result;
  try {
    // Looked up before a slot is requested, so a worker without a token does not occupy a shared
    // slot.
    const auto token = current_access_token();
    if (!token) {
      queue_.put_back(part);
      return Round::NoToken;
    }
    // The slot is taken first and the gate second, the latter only while connected; both are held
    // until the outcome has been recorded.
    auto slot = services_.upload_slots->acquire();
    std::optional<uploads::UploadSlots::Slot> gate;
    if (connected())
      gate.emplace(connected_gate_.acquire());
    in_flight_.fetch_add(1);
    // The destructor lowers the counter when something below throws. `done` keeps it from
    // subtracting again after the explicit end(), which would wrap an unsigned counter that is
    // already 0.
    struct InFlight {
      std::atomic<std::uint64_t>& n;
      bool done = false;
      void end() {
        if (!done)
          n.fetch_sub(1);
        done = true;
      }
      ~InFlight() { end(); }
    } flight{in_flight_};
    // Read once per round: the second attempt after a 401 reuses this value even if the limit or
    // the connection has changed.
    const std::uint64_t rate = connected() ? services_.rate_limit->load() : 0;

    result = attempt(part, *token, rate, stop);
    // One refresh and one more attempt at most; a second 401 goes to record_outcome like any other
    // failure. A failed refresh replaces the result and passes on its own retryable flag, which
    // selects between backoff and the long hold.
    if (!result && result.error().unauthorized) {
      logging::warn(kIrmUploadTarget, "IRM 上传遇到 401（part#{}），刷新 token 后重试一次",
                    part.part_index);
      std::expected<std::string, uploads::TokenError> fresh =
          services_.tokens ? services_.tokens->refresh_access_token(*token)
                           : std::unexpected(uploads::TokenError("未登录（本地无会话）"));
      if (!fresh) {
        result = std::unexpected(
            IrmUploadError{fmt::format("刷新 token 失败: {}", fresh.error().message),
                           fresh.error().retryable, true});
      } else if (fresh->empty()) {
        result = std::unexpected(IrmUploadError{"刷新 token 后 access token 为空", false, true});
      } else {
        result = attempt(part, *fresh, rate, stop);
      }
    }
    flight.end();
    // Only a failure is treated this way: an upload that completed while a stop was requested
    // still has its success recorded.
    if (!result && stop.stop_requested()) {
      // Cut short by shutting down: not the part's failure, so it keeps its place and count.
      queue_.settle_failed(part);
      return Round::Attempted;
    }
    record_outcome(std::move(part), result);
    return Round::Attempted;
  } catch (...) {
    // The part must never be lost to an internal failure: it goes back due in a second.
    part.next_retry_ms = services_.clock->unix_ms() + 1000;
    queue_.settle_failed(part);
    throw;
  }
}

void IrmUploader::record_outcome(PendingPart part,
                                 const std::expected<void, IrmUploadError>& result) {
  if (result) {
    uploaded_parts_.fetch_add(1);
    // The file goes before the queue forgets the part: a crash in between leaves a queued part
    // without its file, which the next start recognises as done, never an uploaded file that
    // nothing would ever remove.
    if (path_inside(part.path, queue_.recordings_dir())) {
      std::error_code ec;
      fs::remove(part.path, ec);
    }
    queue_.settle_uploaded(part);
    std::lock_guard lock(last_error_mutex_);
    last_error_.reset();
    return;
  }
  const IrmUploadError& e = result.error();
  const std::string text = format_part_error(part.part_index, e.message);
  if (e.retryable) {
    // The delay uses the count before this failure is added: the first failure while connected
    // waits 1 s and stores 1, the next waits 2 s and stores 2. The count sticks at its maximum,
    // since wrapping to 0 would restart the backoff.
    const std::uint64_t delay = backoff_ms(connected(), part.attempts);
    part.attempts = part.attempts == UINT32_MAX ? part.attempts : part.attempts + 1;
    part.next_retry_ms = services_.clock->unix_ms() + delay;
    queue_.settle_failed(part);
    set_last_error(text);
    logging::warn(kIrmUploadTarget, "IRM 上传失败（将退避重试 {}s）: {}", delay / 1000, text);
  } else {
    // A failure that is not retryable keeps its place in the queue too, but waits the fixed
    // kHoldMs whatever the attempt count or connection.
    part.attempts = part.attempts == UINT32_MAX ? part.attempts : part.attempts + 1;
    part.next_retry_ms = services_.clock->unix_ms() + kHoldMs;
    queue_.settle_failed(part);
    set_last_error(text);
    logging::error(kIrmUploadTarget, "IRM 上传永久失败（保留本地，60s 后重试）: {}", text);
  }
}

void IrmUploader::set_last_error(std::string text) {
  std::lock_guard lock(last_error_mutex_);
  last_error_ = std::move(text);
}

// Each value is read on its own, so the counts, the in-flight flag and the speed may come from
// slightly different moments.
IrmUploadStatus IrmUploader::upload_status() {
  IrmUploadStatus s;
  {
    std::lock_guard lock(last_error_mutex_);
    s.last_error = last_error_;
  }
  const QueueCounts c = queue_.counts();
  s.pending = c.pending;
  s.retrying = c.retrying;
  s.in_flight = in_flight_.load() > 0;
  s.uploaded_parts = uploaded_parts_.load();
  const std::uint64_t at = speed_.measured_at_ms.load();
  const std::uint64_t now = services_.clock->unix_ms();
  // 0 means that no speed has been measured yet. Testing now <= at first matters when the clock
  // steps back: with now 5 and at 8, the unsigned difference would wrap to a huge age and hide a
  // recent speed.
  if (at != 0 && (now <= at || now - at <= kSpeedShownMs))
    s.speed_bps = speed_.speed_bps.load();
  return s;
}

} // namespace gridlune::core::irm

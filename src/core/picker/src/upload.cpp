// Upload runs: the parts of one batch, cut again from the source file and checked, sent to the
// hub by scoped workers under the shared upload slots, their outcomes recorded in the batch.
#include <algorithm>
#include <atomic>
#include <exception>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "format_ibt/part_cutter.hpp"
#include "gridlune/support/propagate.hpp"
#include "picker_state.hpp"

namespace gridlune::core::picker {

namespace fs = std::filesystem;
using records::IbtEvent;
using records::LapPart;
using records::UploadStatus;

// Output follows the order of `indexes`, not of the split, and an index the split doesn't hold is
// dropped without an error. With parts 0 to 4, the request 3, 3, 9 gives just part 3, so callers
// must expect a shorter or empty result.
std::vector<LapPart> select_parts(std::span<const std::uint64_t> indexes,
                                  const records::IbtSplit& split) {
  std::vector<LapPart> out;
  std::set<std::uint64_t> taken;
  for (const std::uint64_t index : indexes) {
    if (!taken.insert(index).second)
      continue; // the part is already in this run: sending it twice would race with itself
    auto it = std::find_if(split.parts.begin(), split.parts.end(),
                           [index](const LapPart& p) { return p.part_index == index; });
    if (it != split.parts.end())
      out.push_back(*it);
  }
  return out;
}

// Puts the fastest lap first; workers claim parts in this order. For 90.5, 88.2, 89.0 the second
// step moves 88.2 to the front, then 89.0 passes 90.5 and stops at 88.2, giving 88.2, 89.0, 90.5.
void sort_by_lap_time(std::vector<LapPart>& parts) {
  // Insertion sort: stable, and well defined when a NaN makes "<" no strict weak order (a NaN
  // is then neither before nor after its neighbour, so it stops the element moving past it).
  // A batch holds one part per lap, so the quadratic worst case stays small.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    for (std::size_t j = i; j > 0 && parts[j].lap_time_secs < parts[j - 1].lap_time_secs; --j)
      std::swap(parts[j], parts[j - 1]);
  }
}

namespace {

std::string missing_batch(std::string_view source_md5) {
  return fmt::format("批次不存在: {}", source_md5);
}

// State of one run, shared by reference between its workers. Each worker claims parts through
// `next` and takes them through cutting, sending and recording. The counters are atomic and the
// batch is changed only under `batches_mutex`; the other members are just read once the workers
// have started, so they need no lock.
struct UploadRun {
  PickerState& state;
  // The key that `record` looks up in `state.batches`; the events and the upload query carry
  // `split.source_md5` instead.
  std::string source_md5;
  fs::path source_path;
  records::IbtSplit split;
  std::vector<LapPart> parts;
  Credentials credentials;
  // `uploaded` and `failed` hold totals of the whole batch, starting from the outcomes of parts
  // outside this run, while `succeeded` counts this run alone and becomes the return value.
  std::atomic<std::uint64_t> uploaded{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> succeeded{0};
  // Position in `parts` of the next part to claim. It runs past the end, since each worker learns
  // there that nothing is left.
  std::atomic<std::size_t> next{0};

  // Counts the parts of the whole split, not those of this run, so a retry of one part out of
  // twenty still reports twenty.
  std::uint64_t total_parts() const noexcept { return split.parts.size(); }

  // The counters come from the caller rather than being read here, so that an event can show the
  // exact value its own part produced even while other workers keep counting.
  void progress(const LapPart& part, UploadStatus status, std::uint64_t done_bytes,
                std::uint64_t total_bytes, std::optional<std::string> error,
                std::uint64_t uploaded_now, std::uint64_t failed_now) const {
    state.emit(IbtEvent{IbtEvent::Progress{split.source_md5, part.part_index, total_parts(),
                                           uploaded_now, failed_now, status, done_bytes,
                                           total_bytes, std::move(error)}});
  }

  // Records one part's outcome in its batch, if the batch is still there.
  void record(std::uint64_t part_index, std::optional<std::string> failure) const {
    // The batch is looked up anew for each outcome because no lock is held during the upload, and
    // the batch may have been removed meanwhile.
    std::lock_guard lock(state.batches_mutex);
    auto it = state.batches.find(source_md5);
    if (it == state.batches.end())
      return;
    PickerBatch& b = it->second;
    if (failure) {
      b.failed.insert_or_assign(part_index, std::move(*failure));
    } else {
      // A success clears the part's earlier failure, so a later retry passes over it. The search
      // before the push keeps a part that is sent again from being listed, and later counted,
      // twice.
      b.failed.erase(part_index);
      if (std::find(b.uploaded.begin(), b.uploaded.end(), part_index) == b.uploaded.end())
        b.uploaded.push_back(part_index);
    }
  }

  // One attempt; its progress events carry the counters as they are when it starts.
  std::expected<std::string, IbtUploadError> send(std::span<const std::uint8_t> bytes,
                                                  const LapPart& part,
                                                  std::string_view access_token) const {
    if (!state.services.transport)
      return std::unexpected(IbtUploadError{"构建 HTTP 客户端失败: 没有可用的 HTTP 客户端"});
    const PartQuery query{part.md5, split.source_md5, credentials.user_id, part.part_index};
    const std::uint64_t uploaded_now = uploaded.load();
    const std::uint64_t failed_now = failed.load();
    UploadProgress forward = [this, &part, uploaded_now, failed_now](std::uint64_t sent,
                                                                     std::uint64_t total) {
      progress(part, UploadStatus::Uploading, sent, total, std::nullopt, uploaded_now, failed_now);
    };
    // An exception is turned into an ordinary error here so that the part gets recorded as failed.
    // If it reached the catch in `worker`, it would only be logged and a retry would not find the
    // part.
    try {
      return upload_ibt_part(*state.services.transport, access_token, state.services.hub_base_url,
                             bytes, query, std::move(forward), state.upload_stop.get_token());
    } catch (const std::exception& e) {
      return std::unexpected(IbtUploadError{fmt::format("上传请求失败: {}", e.what())});
    }
  }

  // The first attempt and, after HTTP 401, one refresh and one more attempt.
  std::expected<std::string, IbtUploadError> send_with_refresh(std::span<const std::uint8_t> bytes,
                                                               const LapPart& part) const {
    auto result = send(bytes, part, credentials.access_token);
    // Success and every error other than 401 end here; only an unauthorized reply is worth a new
    // token.
    if (result || !result.error().unauthorized)
      return result;
    state.log(logging::Level::Warn, kUploadTarget,
              fmt::format("[IbtPicker] part {} 上传 401，刷新 token 后重试一次", part.part_index));
    std::expected<std::string, TokenError> fresh =
        state.services.tokens
            ? state.services.tokens->refresh_access_token(credentials.access_token)
            : std::unexpected(TokenError("未登录（本地无会话），无法刷新 token"));
    if (!fresh) {
      return std::unexpected(
          IbtUploadError{fmt::format("刷新 token 失败: {}", fresh.error().message)});
    }
    if (fresh->empty())
      return std::unexpected(IbtUploadError{"刷新 token 后 access token 为空"});
    // The result of this second attempt is final, even if it is another 401. The fresh token is
    // passed along rather than stored, as `credentials` is read by the other workers at the same
    // time.
    return send(bytes, part, *fresh);
  }

  // A part that a stop ended, or kept from being sent: a failure of this run that a retry of
  // the batch sends again.
  void stopped(const LapPart& part) {
    state.log(logging::Level::Warn, kUploadTarget,
              fmt::format("[IbtPicker] part {} {}", part.part_index, kUploadStopped));
    std::string text = fmt::format("上传失败：{}", kUploadStopped);
    record(part.part_index, text);
    // `fetch_add` returns the value before the addition, so adding 1 gives the count this part
    // brought about. Reading `failed` again could already include another worker's failure.
    const std::uint64_t f = failed.fetch_add(1) + 1;
    progress(part, UploadStatus::Failed, 0, 0, std::move(text), uploaded.load(), f);
  }

  void upload_part(const LapPart& part) {
    if (state.upload_stop.stop_requested())
      return stopped(part);
    // The slot is held until this method returns, through cutting, both attempts and recording.
    // Cutting only after it is acquired also keeps the number of parts in memory within the slot
    // limit.
    auto slot = state.services.upload_slots->acquire();
    // Asked again because acquiring a slot can wait, and a stop may have come in the meantime;
    // without this the part would still be cut from the file.
    if (state.upload_stop.stop_requested())
      return stopped(part);
    std::expected<std::vector<std::uint8_t>, std::string> bytes;
    try {
      bytes = format_ibt::extract_part_verified(source_path, part);
    } catch (const std::exception& e) {
      bytes = std::unexpected(std::string(e.what()));
    }
    // A part that fails its cut or check is never sent. It counts as failed and is recorded, so a
    // retry cuts it from the file again.
    if (!bytes) {
      std::string text = fmt::format("切分失败：{}", bytes.error());
      state.log(logging::Level::Error, kUploadTarget,
                fmt::format("[IbtPicker] part {} {}", part.part_index, text));
      record(part.part_index, text);
      const std::uint64_t f = failed.fetch_add(1) + 1;
      progress(part, UploadStatus::Failed, 0, 0, std::move(text), uploaded.load(), f);
      return;
    }
    // Announces the part with 0 of its full size before the first attempt, so a listener sees it
    // start even if the transport reports no progress.
    progress(part, UploadStatus::Uploading, 0, bytes->size(), std::nullopt, uploaded.load(),
             failed.load());
    auto result = send_with_refresh(*bytes, part);
    // A cancelled request takes the same path as a part that was never sent, so both carry the
    // same failure text.
    if (!result && result.error().cancelled)
      return stopped(part);
    if (result) {
      state.log(logging::Level::Info, kUploadTarget,
                fmt::format("part {} 上传成功: {}", part.part_index, *result));
      succeeded.fetch_add(1);
      const std::uint64_t u = uploaded.fetch_add(1) + 1;
      // The batch is updated before the event goes out, so whoever reacts to the event finds the
      // outcome already recorded. The failure paths keep the same order.
      record(part.part_index, std::nullopt);
      progress(part, UploadStatus::Success, 0, 0, std::nullopt, u, failed.load());
    } else {
      state.log(
          logging::Level::Error, kUploadTarget,
          fmt::format("[IbtPicker] part {} 上传失败: {}", part.part_index, result.error().text));
      const std::uint64_t f = failed.fetch_add(1) + 1;
      std::string text = fmt::format("上传失败：{}", result.error().text);
      record(part.part_index, text);
      progress(part, UploadStatus::Failed, 0, 0, std::move(text), uploaded.load(), f);
    }
  }

  // Runs on its own thread, or on the caller's if no thread could be started. `fetch_add` hands
  // each position to exactly one worker. Exceptions are caught per part because one leaving this
  // noexcept method would end the program.
  void worker() noexcept {
    for (;;) {
      const std::size_t at = next.fetch_add(1);
      if (at >= parts.size())
        return;
      try {
        upload_part(parts[at]);
      } catch (...) {
        // Only an allocation failure gets here; the part stays as it was and the run goes on.
        state.log(logging::Level::Error, kUploadTarget,
                  fmt::format("[IbtPicker] part {} 上传失败: 内存不足", parts[at].part_index));
      }
    }
  }
};

// Blocks until all parts of the run are done and returns how many of them succeeded. A failed part
// is no error of the run; the error result is for a missing login.
std::expected<std::uint64_t, std::string> run_upload(PickerState& state,
                                                     std::string_view source_md5,
                                                     fs::path source_path, records::IbtSplit split,
                                                     std::vector<LapPart> parts) {
  GL_TRY_RETURN(credentials, state.require_login());
  UploadRun run{state,
                std::string(source_md5),
                std::move(source_path),
                std::move(split),
                std::move(parts),
                std::move(*credentials)};

  // The counters start from the batch's outcomes outside this run, so that the events show
  // the batch's totals once this run's parts are counted again.
  {
    std::set<std::uint64_t> mine;
    for (const LapPart& p : run.parts)
      mine.insert(p.part_index);
    std::lock_guard lock(state.batches_mutex);
    if (auto it = state.batches.find(run.source_md5); it != state.batches.end()) {
      const PickerBatch& b = it->second;
      // Example: parts 0 and 1 are uploaded, 2 and 3 failed, and 2 is retried. The counters start
      // at 2 and 1, leaving part 2 out; when it succeeds, its event shows 3 uploaded and 1 failed.
      run.uploaded = static_cast<std::uint64_t>(
          std::count_if(b.uploaded.begin(), b.uploaded.end(),
                        [&](std::uint64_t i) { return !mine.contains(i); }));
      run.failed = static_cast<std::uint64_t>(
          std::count_if(b.failed.begin(), b.failed.end(),
                        [&](const auto& f) { return !mine.contains(f.first); }));
    }
  }

  if (!run.parts.empty()) {
    const std::size_t workers = std::min(state.services.upload_slots->limit(), run.parts.size());
    // Declared inside this block so that the destructors join every worker before the completion
    // event is emitted and before `run`, which the threads use by reference, goes away.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    try {
      for (std::size_t i = 0; i < workers; ++i)
        threads.emplace_back([&run] { run.worker(); });
    } catch (const std::system_error&) {
      // With at least one thread running, that thread claims the remaining parts, so fewer workers
      // only means a slower run. With none, the caller does the work itself.
      if (threads.empty())
        run.worker();
    }
  }
  state.emit(IbtEvent{IbtEvent::Complete{run.split.source_md5, run.uploaded, run.failed}});
  return run.succeeded.load();
}

} // namespace

// Sends the whole batch once. The login is checked before the batch is marked, so a call refused
// for a missing login can be repeated.
std::expected<std::uint64_t, std::string> IbtPicker::upload_batch(std::string_view source_md5) {
  PickerState& s = *state_;
  GL_RETURN_IF_ERROR(s.require_login());
  fs::path path;
  records::IbtSplit split;
  {
    std::lock_guard lock(s.batches_mutex);
    auto it = s.batches.find(std::string(source_md5));
    if (it == s.batches.end())
      return std::unexpected(missing_batch(source_md5));
    // Test and mark happen under one lock, so of two simultaneous calls one runs the batch and the
    // other returns 0.
    if (it->second.started)
      return 0;
    it->second.started = true;
    // Copied, because the lock is released before the long upload and the batch may change or
    // vanish by then.
    path = it->second.source_path;
    split = it->second.split;
  }
  std::vector<LapPart> parts = split.parts;
  sort_by_lap_time(parts);
  return run_upload(s, source_md5, std::move(path), std::move(split), std::move(parts));
}

// Sends chosen parts whether or not the batch has started or the parts were uploaded before. If
// none of the indexes is known it returns 0 without a login check, a mark or a completion event.
std::expected<std::uint64_t, std::string>
IbtPicker::upload_parts(std::string_view source_md5, std::span<const std::uint64_t> part_indices) {
  PickerState& s = *state_;
  fs::path path;
  records::IbtSplit split;
  std::vector<LapPart> parts;
  {
    std::lock_guard lock(s.batches_mutex);
    auto it = s.batches.find(std::string(source_md5));
    if (it == s.batches.end())
      return std::unexpected(missing_batch(source_md5));
    parts = select_parts(part_indices, it->second.split);
    path = it->second.source_path;
    split = it->second.split;
  }
  if (parts.empty())
    return 0;
  // The login comes first, so that a refused run does not leave the batch marked started with
  // nothing sent (which would make a later upload_batch of it a silent no-op).
  GL_RETURN_IF_ERROR(s.require_login());
  {
    std::lock_guard lock(s.batches_mutex);
    // Looked up again since the lock was released in between; an iterator kept from the first
    // lookup could be dangling.
    if (auto it = s.batches.find(std::string(source_md5)); it != s.batches.end())
      it->second.started = true;
  }
  sort_by_lap_time(parts);
  return run_upload(s, source_md5, std::move(path), std::move(split), std::move(parts));
}

// Sends again the parts recorded as failed, including those a stop ended: one if `part_index` is
// given, otherwise all. An index that has not failed yields 0. The `started` mark is neither
// checked nor changed.
std::expected<std::uint64_t, std::string>
IbtPicker::retry_batch(std::string_view source_md5, std::optional<std::uint64_t> part_index) {
  PickerState& s = *state_;
  fs::path path;
  records::IbtSplit split;
  std::vector<LapPart> parts;
  {
    std::lock_guard lock(s.batches_mutex);
    auto it = s.batches.find(std::string(source_md5));
    if (it == s.batches.end())
      return std::unexpected(missing_batch(source_md5));
    const PickerBatch& b = it->second;
    std::vector<std::uint64_t> indexes;
    if (part_index) {
      if (b.failed.contains(*part_index))
        indexes.push_back(*part_index);
    } else {
      for (const auto& [index, text] : b.failed)
        indexes.push_back(index);
    }
    parts = select_parts(indexes, b.split);
    path = b.source_path;
    split = b.split;
  }
  if (parts.empty())
    return 0;
  sort_by_lap_time(parts);
  return run_upload(s, source_md5, std::move(path), std::move(split), std::move(parts));
}

} // namespace gridlune::core::picker

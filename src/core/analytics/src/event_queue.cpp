/*
 * Holds analytics events in memory and mirrors them to one file, which is rewritten whole after a
 * change to the list. A cleaned draft is merged into a recent equal event or appended, and due
 * events are taken out in batches. Whoever took a batch settles it by forgetting, dropping,
 * putting back or requeueing it. The list and the retry counts have a mutex each; code that needs
 * both locks the counts first. The counts are never written to the file.
 */
#include "gridlune/core/analytics/event_queue.hpp"

#include <algorithm>
#include <system_error>

#include "gridlune/core/analytics/secret_mask.hpp"
#include "gridlune/core/paths/stored_file.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/support/text.hpp"
#include "log_targets.hpp"

namespace gridlune::core::analytics {

namespace fs = std::filesystem;
using targets::kQueue;

// Cuts just before the first character past `n`, so a multi-byte character is kept whole or left
// out. With n = 2, "aéb" gives its first 3 bytes, because é takes two of them.
std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == n)
        return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

EventDraft new_event_draft(EventKind kind, std::string_view name, std::string_view message,
                           std::string_view location, std::string_view detail, std::uint64_t value,
                           std::span<const std::string> known) {
  const auto clean = [&](std::string_view text, std::size_t limit) {
    // The order matters: invalid bytes are replaced first, and secrets are masked before the cut,
    // since a secret shortened by the limit would no longer match its full text in `known`.
    return truncate_chars(mask_secrets(support::utf8_lossy(text), known), limit);
  };
  return EventDraft{kind,
                    clean(name, kNameChars),
                    clean(message, kMessageChars),
                    clean(location, kLocationChars),
                    clean(detail, kDetailChars),
                    std::min(value, kMaxEventValue)};
}

AnalyticsQueue::AnalyticsQueue(fs::path path, std::vector<PendingEvent> events)
    : path_(std::move(path)), events_(std::move(events)) {
  // New ids start above the highest loaded one, because retry counts are keyed by id: after
  // loading 3 and 7 the next is at least 8.
  for (const auto& e : events_)
    next_id_ = std::max(next_id_, e.id + 1);
}

std::vector<PendingEvent> AnalyticsQueue::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

std::uint32_t AnalyticsQueue::attempts(std::uint64_t id) const {
  std::lock_guard lock(attempts_mutex_);
  const auto it = attempts_.find(id);
  return it == attempts_.end() ? 0 : it->second;
}

void AnalyticsQueue::forget(std::span<const PendingEvent> batch) {
  std::lock_guard lock(attempts_mutex_);
  for (const auto& e : batch)
    attempts_.erase(e.id);
}

std::shared_ptr<AnalyticsQueue> load_queue(const fs::path& folder) {
  const fs::path path = folder / kQueueFileName;
  std::vector<PendingEvent> events;
  // A missing file is an empty queue; one that is there but cannot be read is kept aside.
  auto stored = paths::read_stored_text(path, kQueueFileLimit);
  if (stored.state == paths::StoredState::Unreachable) {
    logging::warn(kQueue, "读取埋点队列文件失败（按空队列处理）: {}", stored.problem);
  } else if (stored.state == paths::StoredState::Unusable) {
    paths::set_aside(path, stored, kQueue);
  } else if (stored.state == paths::StoredState::Text) {
    if (auto parsed = PendingEvent::read_queue(stored.text)) {
      events = std::move(*parsed);
    } else {
      stored.problem = std::move(parsed.error());
      paths::set_aside(path, stored, kQueue);
    }
  }
  for (auto& e : events) {
    // Retry counts begin empty in a new queue, so waits left from an earlier run are dropped too
    // and each loaded event is due at once.
    e.next_retry_ms = 0;
    e.occurrences = std::clamp<std::uint64_t>(e.occurrences, 1, kMaxOccurrences);
  }
  return std::make_shared<AnalyticsQueue>(path, std::move(events));
}

void enqueue_event(AnalyticsQueue& queue, const EventDraft& draft, std::uint64_t now_ms) {
  std::lock_guard lock(queue.events_mutex_);
  for (auto& e : queue.events_) {
    // Detail and value are not compared: a repeat only raises the count, and the first event's
    // detail and value stay.
    if (e.kind != draft.kind || e.name != draft.name || e.message != draft.message ||
        e.location != draft.location)
      continue;
    // A clock set back gives age 0 instead of an unsigned wrap-around. Merging leaves
    // window_start_ms alone, so the window runs from the first occurrence.
    const std::uint64_t age = now_ms > e.window_start_ms ? now_ms - e.window_start_ms : 0;
    if (age >= kMergeWindowMs)
      continue;
    e.occurrences = std::min(e.occurrences + 1, kMaxOccurrences);
    persist_queue(queue.path_, queue.events_);
    return;
  }
  // Tested after the merge loop, so a repeat of a queued event is still counted when the queue is
  // full.
  if (queue.events_.size() >= kMaxQueuedEvents) {
    logging::warn(kQueue, "埋点队列已满（{} 条），丢弃事件 {} {}", kMaxQueuedEvents,
                  records::enum_text(draft.kind), draft.name);
    return;
  }
  queue.events_.push_back(PendingEvent{queue.next_id_++, draft.kind, draft.name, draft.message,
                                       draft.location, draft.detail, 1, draft.value, now_ms, 0});
  persist_queue(queue.path_, queue.events_);
}

std::vector<PendingEvent> take_due_events(AnalyticsQueue& queue, std::uint64_t now_ms,
                                          std::size_t max) {
  std::lock_guard lock(queue.events_mutex_);
  std::vector<PendingEvent> taken;
  std::vector<PendingEvent> kept;
  for (auto& e : queue.events_) {
    if (taken.size() < max && e.next_retry_ms <= now_ms)
      taken.push_back(std::move(e));
    else
      kept.push_back(std::move(e));
  }
  queue.events_ = std::move(kept);
  // The stored file loses the batch before it is sent; from here the caller alone holds it until
  // it is settled.
  if (!taken.empty())
    persist_queue(queue.path_, queue.events_);
  return taken;
}

void forget_attempts(AnalyticsQueue& queue, std::span<const PendingEvent> batch) {
  queue.forget(batch);
}

std::size_t drop_batch(AnalyticsQueue& queue, std::span<const PendingEvent> batch) {
  queue.forget(batch);
  return batch.size();
}

// Retry counts and retry times stay as they are, so events that were due remain due, ahead of
// newer ones.
void put_back_batch(AnalyticsQueue& queue, std::span<const PendingEvent> batch) {
  if (batch.empty())
    return;
  std::lock_guard events_lock(queue.events_mutex_);
  queue.events_.insert(queue.events_.begin(), batch.begin(), batch.end());
  persist_queue(queue.path_, queue.events_);
}

std::pair<std::size_t, std::size_t> requeue_with_backoff(AnalyticsQueue& queue,
                                                         std::span<const PendingEvent> batch,
                                                         std::uint64_t now_ms, bool rate_limited) {
  std::lock_guard attempts_lock(queue.attempts_mutex_);
  std::vector<PendingEvent> kept;
  std::size_t dropped = 0;
  for (const auto& e : batch) {
    const std::uint32_t n = queue.attempts_[e.id] + 1;
    // n includes this failure. Ordinary failures 1 to 3 go back with delay index 0, 1 and 2, and
    // the fourth drops the event. Rate limiting raises the count but never drops: at n = 6 the
    // index stays 2.
    if (rate_limited || n < 4) {
      queue.attempts_[e.id] = n;
      PendingEvent back = e;
      back.next_retry_ms = now_ms + kRetryDelaysMs[std::min<std::size_t>(n - 1, 2)];
      kept.push_back(std::move(back));
    } else {
      queue.attempts_.erase(e.id);
      ++dropped;
    }
  }
  if (!kept.empty()) {
    std::lock_guard events_lock(queue.events_mutex_);
    const std::size_t count = kept.size();
    queue.events_.insert(queue.events_.begin(), std::make_move_iterator(kept.begin()),
                         std::make_move_iterator(kept.end()));
    persist_queue(queue.path_, queue.events_);
    return {count, dropped};
  }
  return {0, dropped};
}

// Callers hold the events mutex, so files are written in the order of the changes. Failures are
// logged, not returned.
void persist_queue(const fs::path& path, std::span<const PendingEvent> events) {
  std::string text;
  try {
    text = PendingEvent::write_queue(events);
  } catch (...) {
    logging::warn(kQueue, "序列化埋点队列失败，本次不写盘");
    return;
  }
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  if (auto written = platform::write_file_replacing(path, text); !written)
    logging::warn(kQueue, "写入埋点队列失败: {}", written.error());
}

} // namespace gridlune::core::analytics

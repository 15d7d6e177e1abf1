#pragma once
// The persistent analytics event queue (events.json in the analytics folder): repeated events
// fold into one with an occurrence count, the queue is capped, due events go out in batches and
// failed batches come back with a growing delay. Written after every change, so events survive
// restarts; retry counts live in memory only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gridlune/core/analytics/owner_mutex.hpp"
#include "gridlune/core/records/analytics.hpp"

namespace gridlune::core::analytics {

using records::EventKind;
using records::PendingEvent;

// Limits of an event's texts, in characters (Unicode scalar values), and of its value.
inline constexpr std::size_t kNameChars = 200;
inline constexpr std::size_t kMessageChars = 500;
inline constexpr std::size_t kLocationChars = 200;
inline constexpr std::size_t kDetailChars = 8000;
inline constexpr std::uint64_t kMaxEventValue = 10'000'000;

// Limits of the queue.
inline constexpr std::size_t kMaxQueuedEvents = 200; // new events; merges and requeues pass
inline constexpr std::uint64_t kMaxOccurrences = 10'000;
inline constexpr std::uint64_t kMergeWindowMs = 300'000;
// The delay after the first, second and third (and later) failed send of an event.
inline constexpr std::array<std::uint64_t, 3> kRetryDelaysMs{30'000, 300'000, 1'800'000};

inline constexpr std::string_view kQueueFileName = "events.json";

// An event before it is queued; its texts are already masked and cut to their limits.
struct EventDraft {
  EventKind kind = EventKind::Error;
  std::string name;
  std::string message;
  std::string location;
  std::string detail;
  std::uint64_t value = 0;

  friend bool operator==(const EventDraft&, const EventDraft&) = default;
};

// The first `n` characters of `text` (all of it when it has n or fewer). Characters are Unicode
// scalar values of UTF-8 text, never bytes; invalid bytes count as one character each.
std::string truncate_chars(std::string_view text, std::size_t n);

// A draft whose texts are made valid UTF-8 (invalid bytes become U+FFFD), masked
// (mask_secrets, with the `known` secret values) and cut to their limits; the value is capped at
// kMaxEventValue.
EventDraft new_event_draft(EventKind kind, std::string_view name, std::string_view message,
                           std::string_view location, std::string_view detail, std::uint64_t value,
                           std::span<const std::string> known = {});

class AnalyticsQueue {
public:
  // A queue over `path` holding `events`, numbering new events from the largest id + 1.
  AnalyticsQueue(std::filesystem::path path, std::vector<PendingEvent> events);
  AnalyticsQueue(const AnalyticsQueue&) = delete;
  AnalyticsQueue& operator=(const AnalyticsQueue&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // A copy of the queued events, in order.
  std::vector<PendingEvent> events() const;
  // The failed-send count of event `id` (0 when it has none).
  std::uint32_t attempts(std::uint64_t id) const;
  // True on the thread that holds the events lock now (the crash hook must not wait for it).
  bool events_locked_by_this_thread() const noexcept { return events_mutex_.held_by_this_thread(); }

  friend void enqueue_event(AnalyticsQueue& queue, const EventDraft& draft, std::uint64_t now_ms);
  friend std::vector<PendingEvent> take_due_events(AnalyticsQueue& queue, std::uint64_t now_ms,
                                                   std::size_t max);
  friend void forget_attempts(AnalyticsQueue& queue, std::span<const PendingEvent> batch);
  friend std::size_t drop_batch(AnalyticsQueue& queue, std::span<const PendingEvent> batch);
  friend void put_back_batch(AnalyticsQueue& queue, std::span<const PendingEvent> batch);
  friend std::pair<std::size_t, std::size_t>
  requeue_with_backoff(AnalyticsQueue& queue, std::span<const PendingEvent> batch,
                       std::uint64_t now_ms, bool rate_limited);

private:
  void forget(std::span<const PendingEvent> batch);

  std::filesystem::path path_;
  mutable OwnerMutex events_mutex_; // taken after attempts_mutex_ when both are needed
  std::vector<PendingEvent> events_;
  std::uint64_t next_id_ = 1;
  mutable std::mutex attempts_mutex_;
  std::unordered_map<std::uint64_t, std::uint32_t> attempts_;
};

// The largest events.json read. The queue holds kMaxQueuedEvents events plus a requeued batch;
// each takes at most about 9,000 characters, 6 bytes each when every one is escaped: some 14 MB
// at worst.
inline constexpr std::uint64_t kQueueFileLimit = 32 << 20;

// The queue stored in `folder`/events.json. Never fails: a missing file gives an empty queue; a
// file that cannot be used (a link, not a regular file, over kQueueFileLimit, not UTF-8, not a
// valid queue) gives an empty queue and is first moved aside to events.json.bad with a warning,
// so the next write does not destroy it. Every loaded event is due at
// once and has 1 to kMaxOccurrences occurrences. The file is not rewritten.
std::shared_ptr<AnalyticsQueue> load_queue(const std::filesystem::path& folder);

// Folds the draft into the first queued event of equal kind, name, message and location whose
// merge window (kMergeWindowMs from its first occurrence) is still open; otherwise appends it
// while fewer than kMaxQueuedEvents are queued, else drops it with a warning. Persists on change.
void enqueue_event(AnalyticsQueue& queue, const EventDraft& draft, std::uint64_t now_ms);

// Removes and returns, in queue order, up to `max` events whose retry time has come; persists
// the rest when anything was taken.
std::vector<PendingEvent> take_due_events(AnalyticsQueue& queue, std::uint64_t now_ms,
                                          std::size_t max);

// After a batch was accepted: its retry counts are forgotten.
void forget_attempts(AnalyticsQueue& queue, std::span<const PendingEvent> batch);

// After a batch was rejected: its retry counts are forgotten; returns the batch's size.
std::size_t drop_batch(AnalyticsQueue& queue, std::span<const PendingEvent> batch);

// After a send was stopped (the program is exiting): the batch goes back in front of the queue
// as it was taken, its retry counts and times unchanged.
void put_back_batch(AnalyticsQueue& queue, std::span<const PendingEvent> batch);

// After a batch failed: each event's failed-send count grows by one; an event is put back (in
// front of the queue, batch order kept) with its retry time kRetryDelaysMs later, unless this
// was its fourth or later failure of a send that was not rate-limited, in which case it is
// dropped. Returns (kept, dropped).
std::pair<std::size_t, std::size_t> requeue_with_backoff(AnalyticsQueue& queue,
                                                         std::span<const PendingEvent> batch,
                                                         std::uint64_t now_ms, bool rate_limited);

// Writes `events` as the whole of `path` (a compact JSON array), replacing the file in one step
// and creating its folder when missing. Failures are logged, not returned.
void persist_queue(const std::filesystem::path& path, std::span<const PendingEvent> events);

} // namespace gridlune::core::analytics

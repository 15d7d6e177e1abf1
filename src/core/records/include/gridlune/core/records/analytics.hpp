#pragma once
// Analytics records: the persistent event queue (analytics/events.json), the body of one upload
// (EventBatch of EventPayload) and the crash marker (analytics/session.json). Compact layout; no
// member is optional.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/records/codec.hpp"

namespace gridlune::records {

enum class EventKind : std::uint8_t { Error, Crash };
template <> struct EnumTexts<EventKind> {
  static constexpr std::array<std::string_view, 2> texts{"client.error", "client.crash"};
};

// One event waiting in the queue.
struct PendingEvent {
  std::uint64_t id = 0; // the event's number within the queue
  EventKind kind = EventKind::Error;
  std::string name;
  std::string message;
  std::string location;
  std::string detail;
  std::uint64_t occurrences = 0; // like events merged into this one
  std::uint64_t value = 0;
  std::uint64_t window_start_ms = 0; // Unix-epoch ms at which the merge window began
  std::uint64_t next_retry_ms = 0;   // Unix-epoch ms before which it is not sent; 0: due

  static constexpr auto json_record() {
    using T = PendingEvent;
    return record<T>(
        "PendingEvent", field("id", &T::id), field("kind", &T::kind), field("name", &T::name),
        field("message", &T::message), field("location", &T::location), field("detail", &T::detail),
        field("occurrences", &T::occurrences), field("value", &T::value),
        field("windowStartMs", &T::window_start_ms), field("nextRetryMs", &T::next_retry_ms));
  }

  // The text of events.json: an array of the events in queue order, "[]" when empty.
  static std::string write_queue(std::span<const PendingEvent> events);
  // Reads events.json; fails as a whole at the first fault of any element.
  static std::expected<std::vector<PendingEvent>, std::string> read_queue(std::string_view text);
  // Reads one event (object or array form) from a whole text.
  static std::expected<PendingEvent, std::string> from_json(std::string_view text);

  friend bool operator==(const PendingEvent&, const PendingEvent&) = default;
};

// One event as sent: a view of a PendingEvent without its queue bookkeeping.
struct EventPayload {
  std::string kind; // "client.error" or "client.crash"
  std::string name;
  std::string message;
  std::string location;
  std::string detail;
  std::uint64_t occurrences = 0;
  std::uint64_t value = 0;

  static constexpr auto json_record() {
    using T = EventPayload;
    return record<T>("EventPayload", field("kind", &T::kind), field("name", &T::name),
                     field("message", &T::message), field("location", &T::location),
                     field("detail", &T::detail), field("occurrences", &T::occurrences),
                     field("value", &T::value));
  }

  static EventPayload from_event(const PendingEvent& e);
  void serialize(Writer& w) const { write(w, *this); }
  // Writes the member `events` (the key and the array of payloads, in order) into the object
  // the caller has opened.
  static void events_field(Writer& w, std::span<const EventPayload> events);

  friend bool operator==(const EventPayload&, const EventPayload&) = default;
};

// The payloads of a run of queued events, in the same order.
std::vector<EventPayload> to_event_payloads(std::span<const PendingEvent> events);

// The body of one POST /analytics/events. The texts arrive already cut to their limits by the
// analytics client; they are written as given.
struct EventBatch {
  std::string install_id;
  std::string client; // always "pc"
  std::string app_version;
  std::string channel; // "stable" or "nightly"
  std::string os;
  std::string device;
  std::string locale; // empty when the user has no preferred language
  std::vector<EventPayload> events;

  static constexpr auto json_record() {
    using T = EventBatch;
    return record<T>("EventBatch", field("installId", &T::install_id), field("client", &T::client),
                     field("appVersion", &T::app_version), field("channel", &T::channel),
                     field("os", &T::os), field("device", &T::device), field("locale", &T::locale),
                     field("events", &T::events));
  }

  std::string to_json() const;

  friend bool operator==(const EventBatch&, const EventBatch&) = default;
};

// The crash marker of one run.
struct MarkerContent {
  std::uint64_t started_at_ms = 0;
  std::string app_version;
  bool panic_recorded = false;

  static constexpr auto json_record() {
    using T = MarkerContent;
    return record<T>("MarkerContent", field("startedAtMs", &T::started_at_ms),
                     field("appVersion", &T::app_version),
                     field("panicRecorded", &T::panic_recorded));
  }

  // The whole content of the marker file.
  std::string serialize() const;
  // Reads the marker file's content (the caller trims it and treats an empty text as no marker).
  static std::expected<MarkerContent, std::string> from_json(std::string_view text);

  friend bool operator==(const MarkerContent&, const MarkerContent&) = default;
};

} // namespace gridlune::records

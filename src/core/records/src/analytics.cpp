/*
 * Turns analytics events into JSON and back. Queued events are written as one array and read again
 * in the same form; for sending, to_event_payloads() maps them through from_event() into the
 * payloads that events_field() writes.
 */
#include "gridlune/core/records/analytics.hpp"

namespace gridlune::records {

std::string PendingEvent::write_queue(std::span<const PendingEvent> events) {
  Writer w;
  w.begin_array();
  for (const auto& e : events)
    write(w, e);
  w.end_array();
  return w.take();
}

std::expected<std::vector<PendingEvent>, std::string>
PendingEvent::read_queue(std::string_view text) {
  // The records:: prefix is needed: inside this class a plain from_json would find the member of
  // that name, which hides the template.
  return records::from_json<std::vector<PendingEvent>>(text);
}

std::expected<PendingEvent, std::string> PendingEvent::from_json(std::string_view text) {
  return records::from_json<PendingEvent>(text);
}

EventPayload EventPayload::from_event(const PendingEvent& e) {
  // The braces fill the payload by position, so this order must follow the order of its members.
  return EventPayload{std::string(enum_text(e.kind)),
                      e.name,
                      e.message,
                      e.location,
                      e.detail,
                      e.occurrences,
                      e.value};
}

void EventPayload::events_field(Writer& w, std::span<const EventPayload> events) {
  // Writes a key, so the caller must have an object open in w. No events still give "events":[].
  w.key("events");
  w.begin_array();
  for (const auto& e : events)
    e.serialize(w);
  w.end_array();
}

std::vector<EventPayload> to_event_payloads(std::span<const PendingEvent> events) {
  std::vector<EventPayload> out;
  out.reserve(events.size());
  for (const auto& e : events)
    out.push_back(EventPayload::from_event(e));
  return out;
}

std::string EventBatch::to_json() const {
  Writer w;
  write(w, *this);
  return w.take();
}

std::string MarkerContent::serialize() const {
  Writer w;
  write(w, *this);
  return w.take();
}

std::expected<MarkerContent, std::string> MarkerContent::from_json(std::string_view text) {
  return records::from_json<MarkerContent>(text);
}

} // namespace gridlune::records

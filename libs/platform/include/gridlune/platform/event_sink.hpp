#pragma once
// Where the core sends events for the interface (the desktop shell implements it).

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gridlune::platform {

// Delivers a named event ("ibt-meta://scan") with a JSON text payload to the interface's windows.
// Delivery is best effort: a sink that cannot deliver drops the event, and the caller goes on.
// Sinks may be called from several threads at once.
class EventSink {
public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string_view payload) = 0;
};

// Drops every event (nothing listens, e.g. in the inspector).
class NullEventSink final : public EventSink {
public:
  void emit(std::string_view, std::string_view) override {}
};

// A test double that keeps every event in order of arrival.
class RecordingEventSink final : public EventSink {
public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  void emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::string(payload)});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

} // namespace gridlune::platform

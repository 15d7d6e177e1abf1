#pragma once
// The events that reach the interface's windows: the listen table of each window and one
// bounded queue per window, drained by that window's event stream.
//
// A window receives an event only while it listens to the event's name. Its queue holds at most
// `max_events` events and `max_bytes` bytes; when a new event would pass either bound the oldest
// are dropped and counted, so a window that stops reading costs bounded memory.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/platform/event_sink.hpp"

namespace gridlune::app {

struct EventQueueLimits {
  std::size_t max_events = 4096;
  std::size_t max_bytes = 8u << 20;
};

class EventHub final : public platform::EventSink {
public:
  explicit EventHub(EventQueueLimits limits = {}) : limits_(limits) {}

  // To every window listening to `name`. `payload` is a JSON text ("" stands for null).
  void emit(std::string_view name, std::string_view payload) override;
  // To the window `label` only, if it listens to `name`.
  void emit_to(std::string_view label, std::string_view name, std::string_view payload);

  // Starts a listener of `name` in window `label`; its id, unique in the process.
  std::uint64_t listen(std::string_view label, std::string_view name);
  // Ends one listener (an unknown id is no error).
  void unlisten(std::string_view label, std::string_view name, std::uint64_t id);
  // Queues the late answer of a command for window `label` (a whole NDJSON line). Answers are
  // never dropped: each belongs to one call the page waits for. They go out before events.
  void push_reply(std::string_view label, std::string line);
  // Forgets a window: its listeners, its queue and its pending answers.
  void forget_window(std::string_view label);

  // One reader of a window's queue. A newer reader of the same window supersedes an older one,
  // which then reports `superseded` and should end its stream.
  struct Reader {
    std::string label;
    std::uint64_t generation = 0;
  };
  Reader attach(std::string_view label);
  // The reader's stream has ended (the page went away or reconnects).
  void detach(const Reader& reader);
  // Whether a stream of the window is open now: its page is loaded somewhere.
  bool attached(std::string_view label) const;

  struct Batch {
    std::vector<std::string> lines; // one NDJSON line each, "\n" included
    std::uint64_t dropped = 0;      // events dropped from this window's queue so far
    bool superseded = false;
    bool closed = false; // the hub is shutting down
  };
  // Waits up to `timeout` for events and takes them all (an empty batch on time-out).
  Batch wait(const Reader& reader, std::chrono::milliseconds timeout);

  struct WindowStats {
    std::size_t queued = 0;
    std::size_t queued_bytes = 0;
    std::uint64_t dropped = 0;
    std::size_t replies = 0;
  };
  WindowStats stats(std::string_view label) const;

  // Wakes every reader for the last time.
  void shutdown();

private:
  struct Window {
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
    std::deque<std::string> queue;
    std::deque<std::string> replies;
    std::size_t bytes = 0;
    std::uint64_t dropped = 0;
    std::uint64_t generation = 0;
    bool streaming = false;
  };
  void push(Window& w, const std::string& line);
  static std::string event_line(std::string_view name, std::string_view payload);

public:
  // `json` with its line breaks (whitespace between tokens) made blanks: one stream line.
  static void make_one_line(std::string& json, std::size_t from = 0);

private:
  EventQueueLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Window, std::less<>> windows_;
  std::uint64_t next_listener_ = 1;
  bool closed_ = false;
};

} // namespace gridlune::app

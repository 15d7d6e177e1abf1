/*
 * Keeps, for each window label, a bounded queue of event lines and a separate list of replies, and
 * hands both in batches to the stream reader attached to that label. Emitting queues a line where
 * the window has a listener for that name; waiting takes the lines out. One mutex guards this
 * state, and one condition variable wakes the readers. Attaching again under a label supersedes
 * its earlier reader.
 */
#include "gridlune/app/event_hub.hpp"

#include "gridlune/records/writer.hpp"

namespace gridlune::app {

// An empty payload becomes null: the name ready with no payload gives
// {"event":"ready","payload":null} and a line break.
std::string EventHub::event_line(std::string_view name, std::string_view payload) {
  records::Writer w;
  w.string(name);
  std::string line = "{\"event\":" + w.take() + ",\"payload\":";
  // The payload is JSON text already: spliced in, not parsed again. Line breaks can only be
  // whitespace between its tokens (strings escape theirs), so they become blanks and every
  // event stays one line of the stream.
  const std::size_t at = line.size();
  line += payload.empty() ? std::string_view("null") : payload;
  make_one_line(line, at);
  line += "}\n";
  return line;
}

void EventHub::make_one_line(std::string& json, std::size_t from) {
  for (std::size_t i = from; i < json.size(); ++i)
    if (json[i] == '\n' || json[i] == '\r')
      json[i] = ' ';
}

// Replies skip the listener check and the queue limits, so they are never dropped to make room.
// One for an unknown label creates the window's entry and waits there for a reader.
void EventHub::push_reply(std::string_view label, std::string line) {
  {
    std::lock_guard lock(mutex_);
    auto w = windows_.find(label);
    if (w == windows_.end())
      w = windows_.emplace(std::string(label), Window{}).first;
    w->second.replies.push_back(std::move(line));
  }
  // Readers of all labels share this condition variable; waking just one could wake the wrong one.
  cv_.notify_all();
}

// The caller must hold the mutex. A line larger than the whole byte limit is refused at once,
// because emptying the queue would not make it fit.
void EventHub::push(Window& w, const std::string& line) {
  if (line.size() > limits_.max_bytes) {
    ++w.dropped;
    return;
  }
  // The oldest events give way first. With a limit of 100 bytes, queued lines of 60 and 30 and a
  // new one of 50, 140 is too many; dropping the 60 leaves 80, which fits.
  while (!w.queue.empty() &&
         (w.queue.size() >= limits_.max_events || w.bytes + line.size() > limits_.max_bytes)) {
    w.bytes -= w.queue.front().size();
    w.queue.pop_front();
    ++w.dropped;
  }
  w.bytes += line.size();
  w.queue.push_back(line);
}

void EventHub::emit(std::string_view name, std::string_view payload) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    for (auto& [label, w] : windows_) {
      const auto it = w.listeners.find(name);
      if (it == w.listeners.end() || it->second.empty())
        continue;
      // Built once, for the first window that listens. If it stays empty, nobody was listening and
      // no reader is woken.
      if (line.empty())
        line = event_line(name, payload);
      push(w, line);
    }
  }
  if (!line.empty())
    cv_.notify_all();
}

void EventHub::emit_to(std::string_view label, std::string_view name, std::string_view payload) {
  {
    std::lock_guard lock(mutex_);
    const auto w = windows_.find(label);
    if (w == windows_.end())
      return;
    const auto it = w->second.listeners.find(name);
    if (it == w->second.listeners.end() || it->second.empty())
      return;
    push(w->second, event_line(name, payload));
  }
  cv_.notify_all();
}

std::uint64_t EventHub::listen(std::string_view label, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto w = windows_.find(label);
  if (w == windows_.end())
    w = windows_.emplace(std::string(label), Window{}).first;
  auto l = w->second.listeners.find(name);
  if (l == w->second.listeners.end())
    l = w->second.listeners.emplace(std::string(name), std::set<std::uint64_t>{}).first;
  const std::uint64_t id = next_listener_++;
  l->second.insert(id);
  return id;
}

void EventHub::unlisten(std::string_view label, std::string_view name, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto w = windows_.find(label);
  if (w == windows_.end())
    return;
  const auto l = w->second.listeners.find(name);
  if (l == w->second.listeners.end())
    return;
  l->second.erase(id);
  if (l->second.empty())
    w->second.listeners.erase(l);
}

// Undelivered events, replies and listeners go with the entry; a reader waiting on it wakes and
// returns superseded.
void EventHub::forget_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    if (const auto w = windows_.find(label); w != windows_.end())
      windows_.erase(w);
  }
  cv_.notify_all();
}

EventHub::Reader EventHub::attach(std::string_view label) {
  Reader r;
  {
    std::lock_guard lock(mutex_);
    auto w = windows_.find(label);
    if (w == windows_.end())
      w = windows_.emplace(std::string(label), Window{}).first;
    r.label = std::string(label);
    // If the current reader holds generation 4, the new one gets 5: the older wait then ends as
    // superseded, and its late detach leaves the streaming flag alone.
    r.generation = ++w->second.generation;
    w->second.streaming = true;
  }
  cv_.notify_all();
  return r;
}

void EventHub::detach(const Reader& reader) {
  std::lock_guard lock(mutex_);
  const auto w = windows_.find(reader.label);
  if (w != windows_.end() && w->second.generation == reader.generation)
    w->second.streaming = false;
}

bool EventHub::attached(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto w = windows_.find(label);
  return w != windows_.end() && w->second.streaming;
}

EventHub::Batch EventHub::wait(const Reader& reader, std::chrono::milliseconds timeout) {
  Batch batch;
  std::unique_lock lock(mutex_);
  // Fixed once, so wake-ups meant for other labels do not prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the queues, so lines still queued at shutdown are not delivered.
    if (closed_) {
      batch.closed = true;
      return batch;
    }
    // Looked up anew on each pass: the lock is released while waiting, and the entry may have been
    // erased meanwhile.
    const auto w = windows_.find(reader.label);
    if (w == windows_.end() || w->second.generation != reader.generation) {
      batch.superseded = true;
      return batch;
    }
    if (!w->second.queue.empty() || !w->second.replies.empty()) {
      // Replies go ahead of events, whichever came first. The dropped count is a running total and
      // is not reset here.
      batch.lines.assign(std::make_move_iterator(w->second.replies.begin()),
                         std::make_move_iterator(w->second.replies.end()));
      w->second.replies.clear();
      batch.lines.insert(batch.lines.end(), std::make_move_iterator(w->second.queue.begin()),
                         std::make_move_iterator(w->second.queue.end()));
      w->second.queue.clear();
      w->second.bytes = 0;
      batch.dropped = w->second.dropped;
      return batch;
    }
    batch.dropped = w->second.dropped;
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look, so an event that raced the time-out is not held for a whole period.
      const auto again = windows_.find(reader.label);
      if (again != windows_.end() && again->second.generation == reader.generation &&
          (!again->second.queue.empty() || !again->second.replies.empty()))
        continue;
      return batch;
    }
  }
}

EventHub::WindowStats EventHub::stats(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto w = windows_.find(label);
  if (w == windows_.end())
    return {};
  return {w->second.queue.size(), w->second.bytes, w->second.dropped, w->second.replies.size()};
}

void EventHub::shutdown() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

} // namespace gridlune::app

/*
 * Signals between processes through named Windows events: a source creates the event and sets it,
 * a listener opens it by the same name and waits. The event must exist before a listener can open
 * it. Each object owns one handle, which moves with it and is closed on release.
 */
#include "gridlune/platform/named_event.hpp"

#include <windows.h>

#include <utility>

#include "wide.hpp"

namespace gridlune::platform {

namespace {

// The prefix puts the name in the current logon session, so processes in other sessions do not
// find it. Both sides build the name here and therefore agree on it.
std::wstring object_name(std::string_view name) {
  return L"Local\\" + windows::widen(name);
}

} // namespace

std::expected<NamedEventListener, OsCallError> NamedEventListener::open(std::string_view name) {
  HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, object_name(name).c_str());
  if (h == nullptr)
    return std::unexpected(OsCallError{"OpenEventW", static_cast<int>(GetLastError())});
  NamedEventListener out;
  out.handle_ = h;
  return out;
}

NamedEventListener::NamedEventListener(NamedEventListener&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), counter_(std::exchange(o.counter_, nullptr)),
      seen_(o.seen_) {}

NamedEventListener& NamedEventListener::operator=(NamedEventListener&& o) noexcept {
  // Without this check, a self-move would close the very handle it is about to keep.
  if (this != &o) {
    release();
    handle_ = std::exchange(o.handle_, nullptr);
    counter_ = std::exchange(o.counter_, nullptr);
    seen_ = o.seen_;
  }
  return *this;
}

NamedEventListener::~NamedEventListener() {
  release();
}

void NamedEventListener::release() noexcept {
  if (handle_ != nullptr)
    CloseHandle(handle_);
  handle_ = nullptr;
}

// The timeout goes to the system unchanged: 0 only tests the event, and 0xFFFFFFFF (INFINITE)
// waits without end.
EventWait NamedEventListener::wait(std::uint32_t timeout_ms) {
  if (handle_ == nullptr)
    return EventWait::Failed;
  switch (WaitForSingleObject(handle_, timeout_ms)) {
  case WAIT_OBJECT_0:
    return EventWait::Signalled;
  case WAIT_TIMEOUT:
    return EventWait::TimedOut;
  default:
    return EventWait::Failed;
  }
}

// If the name already exists, the call succeeds with a handle to that event, and the reset mode
// and initial state given here have no effect.
std::expected<NamedEventSource, OsCallError> NamedEventSource::create(std::string_view name) {
  // Manual reset: setting it releases every thread waiting at that moment.
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, object_name(name).c_str());
  if (h == nullptr)
    return std::unexpected(OsCallError{"CreateEventW", static_cast<int>(GetLastError())});
  NamedEventSource out;
  out.handle_ = h;
  return out;
}

NamedEventSource::NamedEventSource(NamedEventSource&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), counter_(std::exchange(o.counter_, nullptr)),
      system_name_(std::exchange(o.system_name_, {})) {}

NamedEventSource& NamedEventSource::operator=(NamedEventSource&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = std::exchange(o.handle_, nullptr);
    counter_ = std::exchange(o.counter_, nullptr);
    system_name_ = std::exchange(o.system_name_, {});
  }
  return *this;
}

NamedEventSource::~NamedEventSource() {
  release();
}

void NamedEventSource::release() noexcept {
  if (handle_ != nullptr)
    CloseHandle(handle_);
  handle_ = nullptr;
}

// Leaves the event unset, so a wait that begins after the reset does not see this signal.
void NamedEventSource::signal() noexcept {
  if (handle_ == nullptr)
    return;
  SetEvent(handle_);
  ResetEvent(handle_);
}

} // namespace gridlune::platform

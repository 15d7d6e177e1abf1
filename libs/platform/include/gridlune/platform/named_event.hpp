#pragma once
// A named signal between processes that wakes every waiting listener at once, such as the
// simulator's data-valid event raised at each new frame.
//
// Windows: the event "Local\<name>" (a manual-reset event that the source sets and resets at
// each signal). Linux: the POSIX shared-memory object "/<name>" holding a 32-bit signal counter;
// the source increments it and wakes all futex waiters on it, and each listener remembers the
// last count it saw, so a signal raised while a listener was busy is not lost to it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gridlune/platform/os_call_error.hpp"

namespace gridlune::platform {

enum class EventWait { Signalled, TimedOut, Failed };

// The waiting side. One listener belongs to one thread at a time.
class NamedEventListener {
public:
  // Failures name the call: Windows "OpenEventW"; Linux "shm_open", "fstat", "mmap" (a
  // counter object smaller than its 4 bytes, or anything but a shared-memory object under the
  // name, fails "fstat" with EINVAL). On Linux opening never blocks and follows no link.
  static std::expected<NamedEventListener, OsCallError> open(std::string_view name);

  NamedEventListener(NamedEventListener&&) noexcept;
  NamedEventListener& operator=(NamedEventListener&&) noexcept;
  NamedEventListener(const NamedEventListener&) = delete;
  NamedEventListener& operator=(const NamedEventListener&) = delete;
  ~NamedEventListener();

  // Waits at most `timeout_ms` for a signal. Linux returns Signalled at once when a signal
  // came since the previous wait (or since open), and Failed when the counter object was cut
  // short since opening.
  EventWait wait(std::uint32_t timeout_ms);

private:
  NamedEventListener() = default;
  void release() noexcept;
  void* handle_ = nullptr;                 // Windows event handle
  const std::uint32_t* counter_ = nullptr; // Linux: the mapped counter (waited on)
  int fd_ = -1;                            // Linux: the counter object (read through)
  std::uint32_t seen_ = 0;                 // Linux: the count at the last wait
};

// The signalling side; removes the name when it goes (Linux).
class NamedEventSource {
public:
  // Failures name the call: Windows "CreateEventW"; Linux "shm_open", "ftruncate", "mmap".
  static std::expected<NamedEventSource, OsCallError> create(std::string_view name);

  NamedEventSource(NamedEventSource&&) noexcept;
  NamedEventSource& operator=(NamedEventSource&&) noexcept;
  NamedEventSource(const NamedEventSource&) = delete;
  NamedEventSource& operator=(const NamedEventSource&) = delete;
  ~NamedEventSource();

  // Wakes every listener waiting now (and, on Linux, every listener at its next wait).
  void signal() noexcept;

private:
  NamedEventSource() = default;
  void release() noexcept;
  void* handle_ = nullptr;
  std::uint32_t* counter_ = nullptr;
  std::string system_name_;
};

} // namespace gridlune::platform

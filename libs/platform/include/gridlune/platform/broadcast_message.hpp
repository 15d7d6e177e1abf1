#pragma once
// A registered message broadcast to every listening program of the user's session, carrying two
// values, such as the simulator's command message.
//
// Windows: RegisterWindowMessageW(name), sent without waiting (SendNotifyMessageW) to all
// top-level windows (HWND_BROADCAST); a listener is a hidden top-level window with its own
// message thread. Linux: a 16-byte datagram (first value as u64, second as i64, both
// little-endian) to the Unix socket in the abstract namespace "\0<name>"; a listener is the
// socket bound to that address. With nobody listening a broadcast still succeeds, as it does on
// Windows.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "gridlune/platform/os_call_error.hpp"

namespace gridlune::platform {

struct BroadcastMessage {
  std::uint64_t first = 0; // WPARAM
  std::int64_t second = 0; // LPARAM
  bool operator==(const BroadcastMessage&) const = default;
};

// Sends one message. Failures name the call: Windows "RegisterWindowMessageW",
// "SendNotifyMessageW"; Linux "socket", "sendto".
std::expected<void, OsCallError> send_broadcast_message(std::string_view name,
                                                        BroadcastMessage message);

// Receives the messages broadcast under one name, in order of arrival.
class BroadcastListener {
public:
  // Failures name the call: Windows "RegisterWindowMessageW", "RegisterClassW",
  // "CreateWindowExW"; Linux "socket", "bind" (EADDRINUSE: another listener has the name).
  static std::expected<BroadcastListener, OsCallError> create(std::string_view name);

  BroadcastListener(BroadcastListener&&) noexcept;
  BroadcastListener& operator=(BroadcastListener&&) noexcept;
  ~BroadcastListener();

  // The next message, waiting at most `timeout`; nothing when none came.
  std::optional<BroadcastMessage> receive(std::chrono::milliseconds timeout);

  struct Impl;

private:
  explicit BroadcastListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace gridlune::platform

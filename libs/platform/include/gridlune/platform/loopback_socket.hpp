#pragma once
// TCP sockets on the loopback interface only: a listener bound to 127.0.0.1, the connections it
// accepts, and a client connection to a local port (for tests and local tools). Blocking calls
// with time-outs; shutdown() from another thread wakes a call blocked on the same socket.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gridlune/platform/owned_handle.hpp"

namespace gridlune::platform {

class LoopbackSocket;
class LoopbackListener;

// A socket of the backend (a descriptor on Linux, a SOCKET on Windows), -1 for none.
struct SocketHandleTraits {
  using Handle = std::intptr_t;
  static constexpr Handle kNone = -1;
  static void close(Handle handle) noexcept;
};

// One entry of wait_readable: a socket or a listener (the other left null). `ready` is set when
// the socket has data to read or has ended, or the listener has a connection to take.
struct LoopbackWaitItem {
  const LoopbackSocket* socket = nullptr;
  const LoopbackListener* listener = nullptr;
  bool ready = false;
};

// Waits at most `timeout` until one of `items` is ready (one thread watching many connections);
// false when the wait itself failed.
bool wait_readable(std::span<LoopbackWaitItem> items, std::chrono::milliseconds timeout);

// How a read or write ended when it moved no data.
enum class SocketStatus : unsigned char { Closed, TimedOut, Failed };

class LoopbackSocket {
public:
  LoopbackSocket() = default;
  ~LoopbackSocket() = default;
  LoopbackSocket(LoopbackSocket&& other) noexcept = default;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept = default;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool is_open() const { return handle_.is_open(); }

  // Reads what has arrived (at least one byte), waiting at most `timeout`.
  std::expected<std::size_t, SocketStatus> read_some(std::span<char> buffer,
                                                     std::chrono::milliseconds timeout);
  // Writes all of `data`; fails when the peer has gone or takes no data for `timeout`.
  std::expected<void, SocketStatus> write_all(std::string_view data,
                                              std::chrono::milliseconds timeout);
  // Ends both directions; a call blocked on this socket in another thread returns.
  void shutdown();

private:
  friend class LoopbackListener;
  friend std::expected<LoopbackSocket, std::string> connect_loopback(std::uint16_t port);
  friend bool wait_readable(std::span<LoopbackWaitItem> items, std::chrono::milliseconds timeout);
  static constexpr std::intptr_t kNone = SocketHandleTraits::kNone;
  explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}
  OwnedHandle<SocketHandleTraits> handle_;
};

class LoopbackListener {
public:
  // Listens on 127.0.0.1:`port` (0: a free port the system picks). The port is held exclusively:
  // a second listener on it fails, also from another process; a port just left by an ended
  // process can be taken again at once.
  static std::expected<LoopbackListener, std::string> listen(std::uint16_t port);

  LoopbackListener() = default;
  ~LoopbackListener() = default;
  LoopbackListener(LoopbackListener&& other) noexcept = default;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept = default;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection, or nullopt when none came within `timeout`. Accepted connections send
  // small writes at once (no coalescing delay).
  std::expected<std::optional<LoopbackSocket>, std::string>
  accept(std::chrono::milliseconds timeout);

private:
  friend bool wait_readable(std::span<LoopbackWaitItem> items, std::chrono::milliseconds timeout);
  OwnedHandle<SocketHandleTraits> handle_;
  std::uint16_t port_ = 0;
};

// A connection to 127.0.0.1:`port`.
std::expected<LoopbackSocket, std::string> connect_loopback(std::uint16_t port);

} // namespace gridlune::platform

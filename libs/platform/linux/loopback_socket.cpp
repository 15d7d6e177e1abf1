#include "gridlune/platform/loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "../loopback_socket_handle.hpp"
#include "gridlune/platform/os_error.hpp"

namespace gridlune::platform {
namespace {

int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Clamps to what poll takes: -5 becomes 0, since a negative value would make poll wait for ever,
// and 3,000,000,000 becomes INT_MAX instead of overflowing the int.
int poll_ms(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(
      std::max<std::chrono::milliseconds::rep>(timeout.count(), 0), INT_MAX));
}

// Waits until `fd` is ready for `events`; 1 ready, 0 timed out, -1 failed.
int wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, poll_ms(timeout));
    if (n < 0 && errno == EINTR)
      continue;
    // A hangup or socket error also counts as ready, whatever `events` asked for; the recv, send
    // or accept that follows then reports what happened.
    return n < 0 ? -1 : (n == 0 ? 0 : 1);
  }
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Sends small writes at once instead of holding them back until earlier data is acknowledged. Set
// on accepted and connected sockets alike, as each end controls only its own sending.
void no_delay(int fd) {
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

} // namespace

void detail::close_socket_handle(std::intptr_t handle) noexcept {
  ::close(fd_of(handle));
}

// Returns as soon as some bytes are there, which may be fewer than the buffer holds. The buffer
// must not be empty: a recv of zero bytes returns 0, which is read below as the peer having
// closed.
std::expected<std::size_t, SocketStatus>
LoopbackSocket::read_some(std::span<char> buffer, std::chrono::milliseconds timeout) {
  const int fd = fd_of(handle_.get());
  const int ready = wait_for(fd, POLLIN, timeout);
  if (ready == 0)
    return std::unexpected(SocketStatus::TimedOut);
  if (ready < 0)
    return std::unexpected(SocketStatus::Failed);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(SocketStatus::Failed);
    if (n == 0)
      return std::unexpected(SocketStatus::Closed);
    return static_cast<std::size_t>(n);
  }
}

// The timeout bounds each wait for room, not the whole call, so a slow peer that keeps reading can
// stretch it. After an error, part of the data may already have been sent.
std::expected<void, SocketStatus> LoopbackSocket::write_all(std::string_view data,
                                                            std::chrono::milliseconds timeout) {
  const int fd = fd_of(handle_.get());
  while (!data.empty()) {
    const int ready = wait_for(fd, POLLOUT, timeout);
    if (ready == 0)
      return std::unexpected(SocketStatus::TimedOut);
    if (ready < 0)
      return std::unexpected(SocketStatus::Failed);
    // No SIGPIPE for a peer that has gone: the caller sees the failure instead.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n < 0)
      return std::unexpected(errno == EPIPE || errno == ECONNRESET ? SocketStatus::Closed
                                                                   : SocketStatus::Failed);
    // send may take only part: of 10 bytes with 4 taken, the view moves on to the last 6 and the
    // loop waits again.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Ends both directions but keeps the descriptor open, so a thread waiting on this socket wakes up
// while the number cannot yet be reused for another file.
void LoopbackSocket::shutdown() {
  if (handle_.is_open())
    ::shutdown(fd_of(handle_.get()), SHUT_RDWR);
}

std::expected<LoopbackListener, std::string> LoopbackListener::listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(os_error_text(errno));
  LoopbackListener listener;
  // The listener holds the descriptor from here on, which is why the error returns below have no
  // close of their own.
  listener.handle_.reset(fd);
  // Only the reuse of a port in TIME_WAIT (a restart right after an exit); never SO_REUSEPORT,
  // which would let a second listener share the port and take half of the connections.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const sockaddr_in address = loopback_address(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0)
    return std::unexpected(os_error_text(errno));
  // With port 0 the kernel picks a free port at bind, so the real one is read back: a request for
  // 0 may give 40001, and port_ then holds 40001.
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0)
    return std::unexpected(os_error_text(errno));
  listener.port_ = ntohs(bound.sin_port);
  return listener;
}

// An empty optional means that no connection came this time and the caller may simply call again;
// an error text means that the listener itself failed.
std::expected<std::optional<LoopbackSocket>, std::string>
LoopbackListener::accept(std::chrono::milliseconds timeout) {
  const int fd = fd_of(handle_.get());
  const int ready = wait_for(fd, POLLIN, timeout);
  if (ready < 0)
    return std::unexpected(os_error_text(errno));
  if (ready == 0)
    return std::nullopt;
  const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) {
    // A connection that went away before it was taken is not the listener's failure.
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO)
      return std::nullopt;
    return std::unexpected(os_error_text(errno));
  }
  no_delay(client);
  return std::optional<LoopbackSocket>(LoopbackSocket(client));
}

// Returns false only when poll fails. A timeout returns true with every `ready` flag false, so
// callers must look at the flags. An item with both a socket and a listener is watched by its
// socket.
bool wait_readable(std::span<LoopbackWaitItem> items, std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].ready = false;
    const std::intptr_t handle = items[i].socket     ? items[i].socket->handle_.get()
                                 : items[i].listener ? items[i].listener->handle_.get()
                                                     : LoopbackSocket::kNone;
    // poll skips a negative descriptor, so an item without an open handle keeps its slot and
    // fds[i] still belongs to items[i].
    fds[i] = pollfd{handle == LoopbackSocket::kNone ? -1 : fd_of(handle), POLLIN, 0};
  }
  int n = 0;
  do {
    n = ::poll(fds.data(), fds.size(), poll_ms(timeout));
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    return false;
  // Compares with 0 rather than testing POLLIN, so that a closed or broken connection is also
  // reported and its owner gets to read the outcome.
  for (std::size_t i = 0; i < items.size(); ++i)
    items[i].ready = fds[i].fd >= 0 && fds[i].revents != 0;
  return true;
}

std::expected<LoopbackSocket, std::string> connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(os_error_text(errno));
  LoopbackSocket socket(fd);
  const sockaddr_in address = loopback_address(port);
  int rc = 0;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0)
    return std::unexpected(os_error_text(errno));
  no_delay(fd);
  return socket;
}

} // namespace gridlune::platform

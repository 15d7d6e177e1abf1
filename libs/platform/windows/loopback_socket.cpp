#include "gridlune/platform/loopback_socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "../loopback_socket_handle.hpp"
#include "gridlune/platform/os_error.hpp"

namespace gridlune::platform {
namespace {

SOCKET sock_of(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}

// Winsock is started once per process and left running until it ends.
bool winsock_ready() {
  static std::once_flag once;
  static bool ready = false;
  // Threads that arrive during the first call wait here until it ends, so none reads the flag too
  // early. A failed start is remembered and not tried again.
  std::call_once(once, [] {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

std::string socket_error() {
  return os_error_text(WSAGetLastError());
}

// WSAPoll takes a negative timeout as "wait forever", so negative durations become 0, and long
// ones stop at INT_MAX: -5 gives 0, and 3000000000 gives 2147483647.
INT poll_ms(std::chrono::milliseconds timeout) {
  return static_cast<INT>(std::min<std::chrono::milliseconds::rep>(
      std::max<std::chrono::milliseconds::rep>(timeout.count(), 0), INT_MAX));
}

// 1 ready, 0 timed out, -1 failed.
int wait_for(SOCKET s, SHORT events, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  const int n = WSAPoll(&p, 1, poll_ms(timeout));
  if (n == SOCKET_ERROR)
    return -1;
  // Ready also covers a hang-up or an error on the socket, since WSAPoll counts those too; the
  // recv, send or accept that follows reports them.
  return n == 0 ? 0 : 1;
}

// Port and address are stored in network byte order: port 8080 (0x1F90) lies in memory as the
// bytes 1F 90.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Turns Nagle's algorithm off, so small writes go out without waiting for earlier data to be
// acknowledged. The result is ignored because the connection works without it, only with more
// delay.
void no_delay(SOCKET s) {
  BOOL yes = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

// recv and send take an int length, so one call is offered at most 1 GiB; a caller with more data
// has to loop.
int chunk_size(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, std::size_t{1} << 30));
}

} // namespace

void detail::close_socket_handle(std::intptr_t handle) noexcept {
  ::closesocket(sock_of(handle));
}

// Makes a single recv, so the result may be fewer bytes than the buffer holds. The buffer must not
// be empty, as a zero-length read would look like a closed connection.
std::expected<std::size_t, SocketStatus>
LoopbackSocket::read_some(std::span<char> buffer, std::chrono::milliseconds timeout) {
  const SOCKET s = sock_of(handle_.get());
  const int ready = wait_for(s, POLLRDNORM, timeout);
  if (ready == 0)
    return std::unexpected(SocketStatus::TimedOut);
  if (ready < 0)
    return std::unexpected(SocketStatus::Failed);
  const int n = ::recv(s, buffer.data(), chunk_size(buffer.size()), 0);
  if (n == SOCKET_ERROR) {
    const int why = WSAGetLastError();
    // These three mean that the connection has ended, which callers can tell apart from other
    // failures.
    return std::unexpected(why == WSAECONNRESET || why == WSAESHUTDOWN || why == WSAECONNABORTED
                               ? SocketStatus::Closed
                               : SocketStatus::Failed);
  }
  if (n == 0)
    return std::unexpected(SocketStatus::Closed);
  return static_cast<std::size_t>(n);
}

// One send may take only part of the data: if 60 of 100 bytes go out, the view drops those 60 and
// the next pass offers the other 40. The timeout applies to each wait, not to the whole call, so a
// slow peer can stretch the total. After an error, part of the data may already have been sent.
std::expected<void, SocketStatus> LoopbackSocket::write_all(std::string_view data,
                                                            std::chrono::milliseconds timeout) {
  const SOCKET s = sock_of(handle_.get());
  while (!data.empty()) {
    const int ready = wait_for(s, POLLWRNORM, timeout);
    if (ready == 0)
      return std::unexpected(SocketStatus::TimedOut);
    if (ready < 0)
      return std::unexpected(SocketStatus::Failed);
    const int n = ::send(s, data.data(), chunk_size(data.size()), 0);
    if (n == SOCKET_ERROR) {
      const int why = WSAGetLastError();
      // Neither error ends the connection: wait again, with a fresh timeout, and offer the same
      // bytes.
      if (why == WSAEWOULDBLOCK || why == WSAEINTR)
        continue;
      return std::unexpected(why == WSAECONNRESET || why == WSAESHUTDOWN || why == WSAECONNABORTED
                                 ? SocketStatus::Closed
                                 : SocketStatus::Failed);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Stops both directions but leaves the handle open, so the system cannot give its number to a new
// socket meanwhile.
void LoopbackSocket::shutdown() {
  if (handle_.is_open())
    ::shutdown(sock_of(handle_.get()), SD_BOTH);
}

std::expected<LoopbackListener, std::string> LoopbackListener::listen(std::uint16_t port) {
  if (!winsock_ready())
    return std::unexpected(socket_error());
  // Not inheritable: a child process that inherited the socket could keep the port in use after
  // this program has closed it.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return std::unexpected(socket_error());
  LoopbackListener listener;
  listener.handle_.reset(static_cast<std::intptr_t>(s));
  // Windows lets SO_REUSEADDR take a port another socket listens on; the exclusive use is what
  // keeps a second copy of the program off our port.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  const sockaddr_in address = loopback_address(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s, SOMAXCONN) != 0)
    return std::unexpected(socket_error());
  // Port 0 lets the system choose a free port, so the real number has to be read back after the
  // bind.
  sockaddr_in bound{};
  int size = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &size) != 0)
    return std::unexpected(socket_error());
  listener.port_ = ntohs(bound.sin_port);
  return listener;
}

// An empty optional means that no client was taken this time, and the caller may simply try again;
// an error means that the wait or the accept failed.
std::expected<std::optional<LoopbackSocket>, std::string>
LoopbackListener::accept(std::chrono::milliseconds timeout) {
  const SOCKET s = sock_of(handle_.get());
  const int ready = wait_for(s, POLLRDNORM, timeout);
  if (ready < 0)
    return std::unexpected(socket_error());
  if (ready == 0)
    return std::nullopt;
  const SOCKET client = ::accept(s, nullptr, nullptr);
  if (client == INVALID_SOCKET) {
    const int why = WSAGetLastError();
    // A client can vanish between the wait and the accept. That loses one connection, not the
    // listener, so it is not reported as an error.
    if (why == WSAECONNRESET || why == WSAEWOULDBLOCK || why == WSAEINTR)
      return std::nullopt;
    return std::unexpected(os_error_text(why));
  }
  no_delay(client);
  return std::optional<LoopbackSocket>(LoopbackSocket(static_cast<std::intptr_t>(client)));
}

// True means that the wait itself worked, not that something is ready: after a timeout all flags
// are false. An item with both pointers set is watched through its socket only.
bool wait_readable(std::span<LoopbackWaitItem> items, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> fds;
  std::vector<std::size_t> index;
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].ready = false;
    const std::intptr_t handle = items[i].socket     ? items[i].socket->handle_.get()
                                 : items[i].listener ? items[i].listener->handle_.get()
                                                     : LoopbackSocket::kNone;
    if (handle == LoopbackSocket::kNone)
      continue;
    WSAPOLLFD p{};
    p.fd = sock_of(handle);
    p.events = POLLRDNORM;
    fds.push_back(p);
    // Items without a handle are skipped, so positions in the two lists differ: with items 0 and 2
    // open and 1 unset, index is {0, 2} and fds[1] speaks for item 2.
    index.push_back(i);
  }
  if (fds.empty()) {
    // WSAPoll refuses an empty set: wait out the time alone.
    Sleep(static_cast<DWORD>(poll_ms(timeout)));
    return true;
  }
  const int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), poll_ms(timeout));
  if (n == SOCKET_ERROR)
    return false;
  // Hang-up and error bits count as ready too, so that the caller's next read or accept meets
  // them.
  for (std::size_t k = 0; k < fds.size(); ++k)
    items[index[k]].ready = fds[k].revents != 0;
  return true;
}

std::expected<LoopbackSocket, std::string> connect_loopback(std::uint16_t port) {
  if (!winsock_ready())
    return std::unexpected(socket_error());
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return std::unexpected(socket_error());
  LoopbackSocket socket(static_cast<std::intptr_t>(s));
  const sockaddr_in address = loopback_address(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(socket_error());
  no_delay(s);
  return socket;
}

} // namespace gridlune::platform

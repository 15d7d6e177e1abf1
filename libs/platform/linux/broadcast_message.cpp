/*
 * Sends and receives small broadcast messages over Unix datagram sockets in the abstract
 * namespace. Both sides build the same address from the name, and a message is exactly 16 bytes:
 * two little-endian 64-bit values. A listener owns its bound socket through Impl, and the kernel
 * frees the name when that socket closes, so no file needs removing.
 */
#include "gridlune/platform/broadcast_message.hpp"
#include "gridlune/support/byte_order.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace gridlune::platform {

namespace {

// The abstract-namespace address "\0<name>"; its length counts only the bytes used.
socklen_t make_address(std::string_view name, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  // Byte 0 of sun_path stays zero to mark the abstract namespace, which leaves 107 bytes for the
  // name; a longer one is cut the same way for sender and listener.
  const std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  // For "abc" this is 2 + 1 + 3 = 6; counting the whole array would make the trailing zeros part
  // of the name.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

} // namespace

std::expected<void, OsCallError> send_broadcast_message(std::string_view name,
                                                        BroadcastMessage message) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::unexpected(OsCallError{"socket", errno});
  sockaddr_un addr{};
  const socklen_t len = make_address(name, addr);
  std::uint8_t buf[16];
  support::store_le<std::uint64_t>(buf, message.first);
  support::store_le<std::uint64_t>(buf + 8, static_cast<std::uint64_t>(message.second));
  ssize_t r = -1;
  do {
    r = ::sendto(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&addr), len);
  } while (r < 0 && errno == EINTR);
  // Saved before close, which may overwrite errno.
  const int e = errno;
  ::close(fd);
  // Nobody bound to the name: the broadcast reached no one, which is not a failure. A full
  // listener queue drops the message, as a busy window would never see it either.
  if (r < 0 && e != ECONNREFUSED && e != ENOENT && e != EAGAIN)
    return std::unexpected(OsCallError{"sendto", e});
  return {};
}

struct BroadcastListener::Impl {
  int fd = -1;
  ~Impl() {
    if (fd >= 0)
      ::close(fd);
  }
};

BroadcastListener::BroadcastListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BroadcastListener::BroadcastListener(BroadcastListener&&) noexcept = default;
BroadcastListener& BroadcastListener::operator=(BroadcastListener&&) noexcept = default;
BroadcastListener::~BroadcastListener() = default;

std::expected<BroadcastListener, OsCallError> BroadcastListener::create(std::string_view name) {
  auto impl = std::make_unique<Impl>();
  impl->fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (impl->fd < 0)
    return std::unexpected(OsCallError{"socket", errno});
  sockaddr_un addr{};
  const socklen_t len = make_address(name, addr);
  if (::bind(impl->fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0)
    return std::unexpected(OsCallError{"bind", errno});
  return BroadcastListener(std::move(impl));
}

std::optional<BroadcastMessage> BroadcastListener::receive(std::chrono::milliseconds timeout) {
  // A moved-from listener has no Impl.
  if (!impl_ || impl_->fd < 0)
    return std::nullopt;
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    // Larger than a message on purpose: with 16 bytes a longer datagram would be cut to 16 and
    // pass as valid.
    std::uint8_t buf[64];
    // Reading before looking at the clock lets a zero timeout still take a message that is already
    // queued.
    const ssize_t n = ::recv(impl_->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 16)
      return BroadcastMessage{support::load_le<std::uint64_t>(buf),
                              static_cast<std::int64_t>(support::load_le<std::uint64_t>(buf + 8))};
    if (n >= 0)
      continue; // not a message of this form: dropped
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return std::nullopt;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0)
      return std::nullopt;
    // The cap keeps the cast to int in range; a longer timeout just goes round the loop again.
    pollfd p{impl_->fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
  }
}

} // namespace gridlune::platform

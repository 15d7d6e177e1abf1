// The ownership of loopback socket handles, the same on every system; the backends
// (linux/, windows/) do the socket calls.
#include "gridlune/platform/loopback_socket.hpp"

#include "loopback_socket_handle.hpp"

namespace gridlune::platform {

LoopbackSocket::~LoopbackSocket() {
  close();
}

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNone;
}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

void LoopbackSocket::close() noexcept {
  if (handle_ != kNone)
    detail::close_socket_handle(handle_);
  handle_ = kNone;
}

LoopbackListener::~LoopbackListener() {
  close();
}

LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : handle_(other.handle_), port_(other.port_) {
  other.handle_ = LoopbackSocket::kNone;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    port_ = other.port_;
    other.handle_ = LoopbackSocket::kNone;
  }
  return *this;
}

void LoopbackListener::close() noexcept {
  if (handle_ != LoopbackSocket::kNone)
    detail::close_socket_handle(handle_);
  handle_ = LoopbackSocket::kNone;
}

} // namespace gridlune::platform

// The ownership of loopback socket handles, the same on every system; the backends
// (linux/, windows/) do the socket calls.
#include "gridlune/platform/loopback_socket.hpp"

#include "loopback_socket_handle.hpp"

namespace gridlune::platform {

void SocketHandleTraits::close(Handle handle) noexcept {
  detail::close_socket_handle(handle);
}

} // namespace gridlune::platform

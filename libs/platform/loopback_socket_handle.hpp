#pragma once
// What the portable part of the loopback sockets needs of each system's backend.

#include <cstdint>

namespace gridlune::platform::detail {

// Closes a socket handle of the backend (a descriptor on Linux, a SOCKET on Windows).
void close_socket_handle(std::intptr_t handle) noexcept;

} // namespace gridlune::platform::detail

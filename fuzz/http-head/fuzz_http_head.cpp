// Feeds arbitrary bytes to the loopback server's reading of a request head (what every client
// of the interface's server reaches first, before any check): it either refuses with a client
// error status or gives a request whose parts cannot break anything built from them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gridlune/platform/loopback_http_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto head = gridlune::platform::parse_http_request_head(text);
  if (!head) {
    if (head.error() < 400 || head.error() > 505)
      __builtin_trap();
    return 0;
  }
  const auto& request = head->request;
  if (request.path.empty() || request.path.front() != '/' ||
      request.path.find('\0') != std::string::npos)
    __builtin_trap();
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      __builtin_trap();
    // Field values are taken as sent: never longer than the head they came in.
    if (value.size() > size)
      __builtin_trap();
  }
  if (request.headers.size() > 100)
    __builtin_trap();
  // A lookup finds the first field of a name, as sent.
  if (!request.headers.empty() &&
      request.header(request.headers.front().first) != request.headers.front().second)
    __builtin_trap();
  return 0;
}

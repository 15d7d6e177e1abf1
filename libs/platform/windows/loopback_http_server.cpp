// Windows has no system HTTP server library we can ship without a DLL of our own: the program
// serves its pages with our own server.

#include "gridlune/platform/loopback_http_server.hpp"

namespace gridlune::platform {

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string>
start_loopback_http_server(HttpServerOptions options, HttpServerHandler handler) {
  return start_basic_http_server(options, std::move(handler));
}

} // namespace gridlune::platform

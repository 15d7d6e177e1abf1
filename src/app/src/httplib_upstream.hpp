#pragma once
// The upstream client of the HTTP facility over cpp-httplib's client (TLS through OpenSSL).

#include <memory>

#include "gridlune/app/http_proxy.hpp"

namespace gridlune::app {

std::unique_ptr<UpstreamClient> make_httplib_upstream();

} // namespace gridlune::app

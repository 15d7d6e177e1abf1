#pragma once
// The HTTP facility's client: the system's HTTP client (libcurl; WinHTTP on Windows).

#include <cstdint>
#include <memory>

#include "gridlune/app/http_proxy.hpp"

namespace gridlune::app {

// The largest reply body the page can receive through the facility.
inline constexpr std::uint64_t kMaxUpstreamReplyBytes = std::uint64_t{256} << 20;

std::unique_ptr<UpstreamClient> make_platform_upstream();

} // namespace gridlune::app

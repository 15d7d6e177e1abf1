#pragma once
// The HTTP facility of the interface: a request of the page carried out by the core within the
// allow list. Redirects are followed here, one hop at a time, and every hop is checked against
// the allow list again, so a service on the list cannot lead a request off it.

#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gridlune/app/permissions.hpp"
#include "gridlune/app/url.hpp"

namespace gridlune::app {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct UpstreamRequest {
  std::string method;
  HttpUrl url;
  HttpHeaders headers;
  std::string body;
  // A stop requested on it ends the transfer promptly, however stalled (it fails then).
  std::stop_token stop;
};

struct UpstreamHead {
  int status = 0;
  std::string reason;
  HttpHeaders headers; // as received (a decoded body drops Content-Encoding/Length)
};

// Sends one request and streams the answer; never follows a redirect itself.
class UpstreamClient {
public:
  virtual ~UpstreamClient() = default;
  // `on_head` once when the status and headers arrive, then `on_body` for each piece of the
  // body; either returning false ends the transfer (not an error for the caller who asked).
  virtual std::expected<void, std::string>
  send(const UpstreamRequest& request, const std::function<bool(const UpstreamHead&)>& on_head,
       const std::function<bool(std::string_view)>& on_body) = 0;
};

// A page's request as it reaches the facility.
struct FetchRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  std::stop_token stop; // ends every hop's transfer when requested
};

inline constexpr int kMaxRedirects = 10;

// Carries out `request` within the scopes of `auth`: refused with the scope text before any
// network traffic when the URL is outside the list, and at the hop that would leave it.
// `on_head` receives the final URL and head; `on_body` the body's pieces.
std::expected<void, std::string>
fetch_within_scope(UpstreamClient& client, const Authorization& auth, FetchRequest request,
                   const std::function<bool(const HttpUrl&, const UpstreamHead&)>& on_head,
                   const std::function<bool(std::string_view)>& on_body);

// True for headers the page may not set on an upstream request (connection management, Host,
// lengths): the client sets them.
bool is_controlled_request_header(std::string_view name);

} // namespace gridlune::app

#pragma once
// The parts of an http or https URL that the HTTP client and its callers decide on: where it
// goes and whether credentials may go there.
//
// Error texts never quote the URL: its query may carry a token.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace gridlune::platform {

struct HttpUrl {
  std::string scheme;     // "http" or "https", lower case
  std::string host;       // lower case; an IPv6 address without its brackets
  std::uint16_t port = 0; // the given port, else 80 or 443
  std::string target;     // path and query, at least "/"; no fragment
  bool operator==(const HttpUrl&) const = default;
};

// Reads an absolute http(s) URL: scheme "://" [userinfo is refused] host [":" port] [path]
// ["?" query] ["#" fragment, dropped]. No white space or control characters anywhere.
std::expected<HttpUrl, std::string> parse_http_url(std::string_view url);

// localhost (and names under .localhost), 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host) noexcept;

// Whether a login token may be sent to `url`: https anywhere, plain http only to a loopback
// host. Anything that does not parse may not.
bool may_carry_credentials(std::string_view url);

} // namespace gridlune::platform

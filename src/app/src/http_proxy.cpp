/*
 * Fetches a URL on behalf of the page while keeping each address within the allowed scope.
 * fetch_within_scope checks the URL, method and headers, strips the headers the proxy controls,
 * then sends through the UpstreamClient and follows redirects itself, checking every new address
 * before it is requested. A response that isn't followed goes to on_head and on_body as it
 * arrives; refusals and failures come back as error text.
 */
#include "gridlune/app/http_proxy.hpp"
#include "gridlune/support/propagate.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace gridlune::app {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lx = (x >= 'A' && x <= 'Z') ? x - 'A' + 'a' : x;
           const auto ly = (y >= 'A' && y <= 'Z') ? y - 'A' + 'a' : y;
           return lx == ly;
         });
}

std::optional<std::string_view> header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name))
      return std::string_view(v);
  return std::nullopt;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void drop_header(HttpHeaders& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_method(std::string_view m) {
  static constexpr std::array<std::string_view, 7> kMethods{"GET",    "POST", "PUT",    "PATCH",
                                                            "DELETE", "HEAD", "OPTIONS"};
  return std::find(kMethods.begin(), kMethods.end(), m) != kMethods.end();
}

// A header the page asks for must be one header: a token name, a value without line breaks.
bool valid_header(const std::pair<std::string, std::string>& h) {
  // The length 3 is given because the set contains a NUL, at which a plain literal would end.
  return !h.first.empty() && std::all_of(h.first.begin(), h.first.end(), is_token_char) &&
         h.second.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

} // namespace

bool is_controlled_request_header(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kControlled{"host",
                                                                "content-length",
                                                                "connection",
                                                                "keep-alive",
                                                                "transfer-encoding",
                                                                "upgrade",
                                                                "te",
                                                                "trailer",
                                                                "proxy-authorization",
                                                                "proxy-connection"};
  return std::any_of(kControlled.begin(), kControlled.end(),
                     [&](std::string_view c) { return iequals(c, name); });
}

std::expected<void, std::string>
fetch_within_scope(UpstreamClient& client, const Authorization& auth, FetchRequest request,
                   const std::function<bool(const HttpUrl&, const UpstreamHead&)>& on_head,
                   const std::function<bool(std::string_view)>& on_body) {
  GL_TRY_RETURN(checked, check_fetch_url(auth, request.url));
  if (!valid_method(request.method))
    return std::unexpected("invalid HTTP method: " + request.method);
  for (const auto& h : request.headers)
    if (!valid_header(h))
      return std::unexpected("invalid HTTP header: " + h.first);
  // The parsed URL from the check is what gets sent, not the text parsed a second time.
  UpstreamRequest up{request.method, *checked, std::move(request.headers), std::move(request.body),
                     request.stop};
  std::erase_if(up.headers, [](const auto& h) { return is_controlled_request_header(h.first); });

  // The first request is hop 0, so a limit of N allows N redirects and N + 1 requests.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    std::optional<std::string> location;
    int redirect_status = 0;
    auto sent = client.send(
        up,
        [&](const UpstreamHead& head) {
          // A redirect is held back from the caller by refusing its head, which stops the
          // transfer. A redirect status without Location is passed on like any other response.
          if (is_redirect(head.status))
            if (const auto loc = header(head.headers, "Location")) {
              location = std::string(*loc);
              redirect_status = head.status;
              return false;
            }
          return on_head(up.url, head);
        },
        on_body);
    // Tested before sent is looked at: after a refused redirect head its result doesn't matter,
    // and without a location it is the final outcome.
    if (!location)
      return sent;

    const auto next = resolve_location(up.url, *location);
    if (!next)
      return std::unexpected(url_not_allowed_text(*location));
    GL_TRY_RETURN(allowed, check_fetch_url(auth, next->href()));
    // Credentials stay with the origin they were meant for.
    if (allowed->origin() != up.url.origin()) {
      // Gone for the rest of the chain, even if a later hop leads back to the first origin.
      drop_header(up.headers, "Authorization");
      drop_header(up.headers, "Cookie");
    }
    // 303 turns any method but HEAD into GET, 301 and 302 do so for POST only, and 307 and 308
    // repeat the request as it is. A PUT answered with 302 is thus sent again with its body, but
    // after 303 as a GET without one.
    if (redirect_status == 303 ||
        ((redirect_status == 301 || redirect_status == 302) && up.method == "POST")) {
      if (up.method != "HEAD")
        up.method = "GET";
      up.body.clear();
      drop_header(up.headers, "Content-Type");
    }
    up.url = *allowed;
  }
  return std::unexpected("too many redirects");
}

} // namespace gridlune::app

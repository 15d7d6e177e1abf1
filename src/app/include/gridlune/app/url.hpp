#pragma once
// URLs as the bridge checks them: one parse of a request URL into its normalised parts, the
// patterns of the HTTP allow list and the opener's whole-text patterns.
//
// The allow list is checked against the parsed form and the upstream request is sent to the
// re-serialised parsed form, never to the page's original text, so what is checked is what is
// fetched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gridlune::app {

// An absolute http or https URL in normalised form: scheme and host in lower case, the default
// port of the scheme dropped, an empty path written as "/", backslashes read as "/" (as browsers
// do for these schemes). `query` and `fragment` keep their leading "?" / "#" when present.
struct HttpUrl {
  std::string scheme; // "http" or "https"
  std::string userinfo;
  std::string host; // a registered name or an IPv4 address, or "[...]" for IPv6
  std::string port; // empty for the scheme's default port
  std::string path;
  std::string query;
  std::string fragment;

  // The URL as text, without the fragment (what is sent upstream).
  std::string href() const;
  // scheme://host[:port]
  std::string origin() const;
  friend bool operator==(const HttpUrl&, const HttpUrl&) = default;
};

// Parses an absolute http/https URL. nullopt for anything else (another scheme, no host, a host
// with characters outside the host alphabet, a port that is not a number up to 65535, control
// characters or spaces anywhere).
std::optional<HttpUrl> parse_http_url(std::string_view text);

// Resolves a redirect's Location (absolute, scheme-relative, absolute-path or relative) against
// the URL that answered with it.
std::optional<HttpUrl> resolve_location(const HttpUrl& base, std::string_view location);

// `*` stands for any run of characters (empty included); every other character stands for
// itself. The whole text must match.
bool wildcard_match(std::string_view pattern, std::string_view text);

// One entry of the HTTP allow list, read from its text "scheme://host[:port]/path-pattern":
// scheme and host must equal the request's, the port must equal it (no port written = the
// scheme's default port), and the path must match the path pattern; any query is admitted.
class UrlPattern {
public:
  static std::optional<UrlPattern> parse(std::string_view text);
  bool matches(const HttpUrl& url) const;
  const std::string& text() const noexcept { return text_; }

private:
  std::string text_;
  std::string scheme_, host_, port_, path_;
};

} // namespace gridlune::app

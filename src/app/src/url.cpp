/*
 * Parses http and https URLs into parts with one spelling, so that callers can compare them as
 * plain strings. parse_http_url lower-cases scheme and host, drops a default port, percent-encodes
 * high bytes and refuses what it cannot read. resolve_location joins a base and a location into an
 * absolute text and sends it through the same parser, while UrlPattern shares the host and port
 * rules and matches the path with a wildcard. An empty port stands for the scheme's default
 * throughout.
 */
#include "gridlune/app/url.hpp"

#include <algorithm>
#include <charconv>

namespace gridlune::app {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view default_port(std::string_view scheme) {
  return scheme == "https" ? "443" : "80";
}

// Bytes outside printable ASCII are written as %XX; controls and spaces were refused earlier.
std::string encode_high(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // A percent sign is ASCII and passes as it is, so text that is already encoded is not encoded
  // twice. The letter é, bytes C3 A9 in UTF-8, becomes %C3%A9.
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Neither "%" nor bytes above ASCII pass, so an international name must come in its xn-- form. "*"
// fails too, which is why a UrlPattern cannot have a wildcard in its host.
bool valid_reg_name(std::string_view host) {
  if (host.empty())
    return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

bool valid_ipv6(std::string_view inner) {
  if (inner.empty())
    return false;
  return std::all_of(inner.begin(), inner.end(), [](char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
  });
}

// "host[:port]" of an authority; false when either part is malformed.
bool split_host_port(std::string_view hostport, std::string& host, std::string& port) {
  std::string_view port_text;
  if (!hostport.empty() && hostport.front() == '[') {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos || !valid_ipv6(hostport.substr(1, close - 1)))
      return false;
    host = to_lower(hostport.substr(0, close + 1));
    const std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        return false;
      port_text = rest.substr(1);
    }
  } else {
    // In "a:b:80" the last colon splits off 80, and the name "a:b" then fails valid_reg_name. An
    // IPv6 address without brackets is refused in the same way.
    const auto colon = hostport.rfind(':');
    const std::string_view name =
        colon == std::string_view::npos ? hostport : hostport.substr(0, colon);
    if (colon != std::string_view::npos)
      port_text = hostport.substr(colon + 1);
    if (!valid_reg_name(name))
      return false;
    host = to_lower(name);
  }
  port.clear();
  if (!port_text.empty()) {
    // At most five digits keep the value far from overflow. Writing it back as a number also drops
    // leading zeros: "00080" becomes "80", which can then be recognised as the default for http.
    if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(), is_digit))
      return false;
    unsigned value = 0;
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (value > 65535)
      return false;
    port = std::to_string(value);
  }
  return true;
}

} // namespace

std::string HttpUrl::origin() const {
  std::string out = scheme + "://" + host;
  if (!port.empty())
    out += ":" + port;
  return out;
}

// Leaves the fragment out, since it is not part of what a request sends to a server.
std::string HttpUrl::href() const {
  std::string out = scheme + "://";
  if (!userinfo.empty())
    out += userinfo + "@";
  out += host;
  if (!port.empty())
    out += ":" + port;
  return out + path + query;
}

std::optional<HttpUrl> parse_http_url(std::string_view text) {
  if (text.empty() || text.size() > 65536)
    return std::nullopt;
  for (const char c : text) {
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and would
    // be refused as controls.
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F)
      return std::nullopt;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]))
    return std::nullopt;
  HttpUrl url;
  url.scheme = to_lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https")
    return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
    rest.remove_prefix(1);
  const auto auth_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = encode_high(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  if (!split_host_port(authority, url.host, url.port))
    return std::nullopt;
  if (url.port == default_port(url.scheme))
    url.port.clear();

  // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to the
  // fragment: "/a#b?c" has no query.
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = encode_high(rest.substr(hash));
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = encode_high(rest.substr(question));
    rest = rest.substr(0, question);
  }
  url.path = encode_high(rest);
  std::replace(url.path.begin(), url.path.end(), '\\', '/');
  if (url.path.empty())
    url.path = "/";
  return url;
}

std::optional<HttpUrl> resolve_location(const HttpUrl& base, std::string_view location) {
  if (location.empty())
    return std::nullopt;
  // A scheme is letters, digits, "+", "-", "." before the first ":" that precedes any "/".
  const auto colon = location.find(':');
  const auto slash = location.find_first_of("/\\?#");
  // The colon counts only before the first slash, "?" or "#", so "/a:b" is a path. A location with
  // another scheme, such as mailto, also goes to the parser and is refused there.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) &&
      is_alpha(location[0]))
    return parse_http_url(location);
  if (location.size() >= 2 && (location[0] == '/' || location[0] == '\\') &&
      (location[1] == '/' || location[1] == '\\'))
    return parse_http_url(base.scheme + ":" + std::string(location));
  std::string prefix = base.origin();
  if (!base.userinfo.empty())
    prefix = base.scheme + "://" + base.userinfo + "@" + prefix.substr(base.scheme.size() + 3);
  if (location[0] == '/' || location[0] == '\\')
    return parse_http_url(prefix + std::string(location));
  if (location[0] == '?')
    return parse_http_url(prefix + base.path + std::string(location));
  if (location[0] == '#')
    return parse_http_url(prefix + base.path + base.query + std::string(location));
  // The last segment of the base path gives way: "/a/b" with "c" gives "/a/c".
  const auto dir_end = base.path.rfind('/');
  return parse_http_url(prefix + base.path.substr(0, dir_end + 1) + std::string(location));
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes after it. With
      // "/a*c" and "/abcc" the star first takes nothing, then "b", then "bc", which leaves the
      // final "c" to match the end of the text.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

std::optional<UrlPattern> UrlPattern::parse(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos)
    return std::nullopt;
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  pattern.scheme_ = to_lower(text.substr(0, sep));
  if (pattern.scheme_ != "http" && pattern.scheme_ != "https")
    return std::nullopt;
  const std::string_view rest = text.substr(sep + 3);
  const auto path_start = rest.find('/');
  if (path_start == std::string_view::npos)
    return std::nullopt;
  if (!split_host_port(rest.substr(0, path_start), pattern.host_, pattern.port_))
    return std::nullopt;
  if (pattern.port_ == default_port(pattern.scheme_))
    pattern.port_.clear();
  pattern.path_ = std::string(rest.substr(path_start));
  return pattern;
}

// The query is not looked at. A pattern without a port matches only the scheme's default port, as
// both sides leave that one empty.
bool UrlPattern::matches(const HttpUrl& url) const {
  return url.scheme == scheme_ && url.host == host_ && url.port == port_ &&
         wildcard_match(path_, url.path);
}

} // namespace gridlune::app

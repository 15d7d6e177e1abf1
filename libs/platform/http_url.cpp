/*
 * Splits an http or https URL into scheme, host, port and target, and decides which hosts count as
 * this computer. parse_http_url lowercases the host and drops IPv6 brackets, which is the form
 * is_loopback_host compares against. No name is looked up: the decision rests on the text alone.
 * may_carry_credentials joins the two, accepting https to any host and plain http to loopback
 * hosts.
 */
#include "gridlune/platform/http_url.hpp"

#include <algorithm>
#include <charconv>

namespace gridlune::platform {

namespace {

char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

// Short or hexadecimal forms are not recognised: "127.1" has two parts and "0x7f" is too long for
// one.
bool is_ipv4_loopback(std::string_view host) noexcept {
  // Four decimal parts 0..255, the first 127.
  int parts = 0;
  unsigned first = 0;
  std::size_t pos = 0;
  // The bound includes size() so that a trailing dot yields an empty part and fails, as in
  // "127.0.0.1.".
  while (pos <= host.size()) {
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    const std::string_view part = host.substr(pos, dot - pos);
    unsigned v = 0;
    if (part.empty() || part.size() > 3)
      return false;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || end != part.data() + part.size() || v > 255)
      return false;
    if (parts == 0)
      first = v;
    ++parts;
    pos = dot + 1;
    if (dot == host.size())
      break;
  }
  return parts == 4 && first == 127;
}

} // namespace

std::expected<HttpUrl, std::string> parse_http_url(std::string_view url) {
  const auto bad = [](std::string_view why) {
    return std::unexpected("invalid URL: " + std::string(why));
  };
  for (const char c : url) {
    // The cast keeps bytes above 0x7F from turning negative and being taken for control
    // characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return bad("white space or a control character");
  }
  const auto colon = url.find("://");
  if (colon == std::string_view::npos)
    return bad("not an absolute URL");
  HttpUrl out;
  out.scheme = lowered(url.substr(0, colon));
  if (out.scheme != "http" && out.scheme != "https")
    return bad("the scheme is neither http nor https");
  std::string_view rest = url.substr(colon + 3);
  // The fragment is for the client alone and is not part of what a request sends.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  const auto target_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, target_at);
  out.target = target_at == std::string_view::npos ? "/" : std::string(rest.substr(target_at));
  if (out.target.front() == '?')
    out.target.insert(out.target.begin(), '/');
  // Looks at the authority only, so an "@" in the path or query is fine.
  if (authority.find('@') != std::string_view::npos)
    return bad("credentials in the URL");
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      return bad("unclosed IPv6 address");
    out.host = lowered(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return bad("text after the IPv6 address");
      port_text = after.substr(1);
    }
    if (out.host.find_first_not_of("0123456789abcdef:.") != std::string::npos)
      return bad("malformed IPv6 address");
  } else {
    // Splits at the last colon; any earlier one stays in the host and is refused below, as in
    // "a:b:80".
    const auto port_colon = authority.rfind(':');
    out.host = lowered(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos)
      port_text = authority.substr(port_colon + 1);
    if (out.host.find_first_of(":[]\\%") != std::string::npos)
      return bad("malformed host");
  }
  if (out.host.empty())
    return bad("no host");
  out.port = out.scheme == "https" ? 443 : 80;
  if (!port_text.empty()) {
    unsigned v = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), v);
    // The range is checked before narrowing, as 65616 would otherwise turn into port 80.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || v == 0 || v > 65535)
      return bad("malformed port");
    out.port = static_cast<std::uint16_t>(v);
  }
  return out;
}

// Expects a lowercase host without brackets. Of the ways to write the IPv6 loopback address, just
// these two spellings count.
bool is_loopback_host(std::string_view host) noexcept {
  if (host == "localhost" || host.ends_with(".localhost") || host == "::1" ||
      host == "0:0:0:0:0:0:0:1")
    return true;
  return is_ipv4_loopback(host);
}

// A URL that does not parse gives false.
bool may_carry_credentials(std::string_view url) {
  const auto parsed = parse_http_url(url);
  if (!parsed)
    return false;
  return parsed->scheme == "https" || is_loopback_host(parsed->host);
}

} // namespace gridlune::platform

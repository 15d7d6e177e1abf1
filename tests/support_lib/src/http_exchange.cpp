/*
 * Sends a raw HTTP/1.x request to a loopback port and parses the reply itself, down to single
 * header fields and chunks. http_call() composes the request text and hands it to
 * raw_http_exchange(), which takes status line, headers and body in turn from a Reader that
 * buffers the socket. An empty result means that no usable header section arrived, while a body
 * that is cut short still gives a reply, without complete being set.
 */
#include "gridlune/testkit/http_exchange.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "gridlune/platform/loopback_socket.hpp"

namespace gridlune::testkit {
namespace {

using Clock = std::chrono::steady_clock;

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lx = static_cast<char>(x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x);
           const auto ly = static_cast<char>(y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
           return lx == ly;
         });
}

// The socket and what has arrived on it but is not used yet.
class Reader {
public:
  // The deadline is one point in time for all reads of the exchange, so a server that sends in
  // small pieces does not extend it.
  Reader(platform::LoopbackSocket& socket, Clock::time_point deadline)
      : socket_(socket), deadline_(deadline) {}

  bool fill() {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0)
      return false;
    std::array<char, 16384> piece{};
    auto n = socket_.read_some(piece, left);
    if (!n)
      return false;
    buffer.append(piece.data(), *n);
    return true;
  }
  // The line comes without its CRLF, and what follows stays buffered for the next call: "A\r\nB"
  // gives "A" and leaves "B".
  std::optional<std::string> line() {
    std::size_t end = 0;
    while ((end = buffer.find("\r\n")) == std::string::npos)
      if (!fill())
        return std::nullopt;
    std::string out = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    return out;
  }
  std::optional<std::string> take(std::size_t n) {
    while (buffer.size() < n)
      if (!fill())
        return std::nullopt;
    std::string out = buffer.substr(0, n);
    buffer.erase(0, n);
    return out;
  }

  std::string buffer;

private:
  platform::LoopbackSocket& socket_;
  Clock::time_point deadline_;
};

} // namespace

// An absent header and an empty one both give an empty string; header_count() tells them apart.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name))
      return v;
  return {};
}

std::size_t HttpReply::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); }));
}

std::optional<HttpReply> raw_http_exchange(std::uint16_t port, std::string_view raw,
                                           const BodyPieces& on_body,
                                           std::chrono::milliseconds timeout) {
  auto socket = platform::connect_loopback(port);
  if (!socket || !socket->write_all(raw, timeout))
    return std::nullopt;
  Reader in(*socket, Clock::now() + timeout);
  HttpReply reply;
  // Interim replies below 200, such as 100, are read and dropped with their headers until the
  // final one comes.
  for (;;) {
    auto status = in.line();
    if (!status || !status->starts_with("HTTP/1.") || status->size() < 12)
      return std::nullopt;
    // In "HTTP/1.1 200 OK" the code stands at indexes 9 to 11, hence the minimum length of 12
    // above.
    reply.status = std::stoi(status->substr(9, 3));
    reply.headers.clear();
    for (;;) {
      auto field = in.line();
      if (!field)
        return std::nullopt;
      if (field->empty())
        break;
      const auto colon = field->find(':');
      std::string value = colon == std::string::npos ? "" : field->substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers.emplace_back(field->substr(0, colon), value);
    }
    if (reply.status >= 200)
      break;
  }
  // With a callback the pieces go only there and reply.body stays empty; a false from it asks to
  // stop, which the chunked branch obeys.
  const auto deliver = [&](std::string_view piece) {
    if (on_body)
      return on_body(piece);
    reply.body.append(piece);
    return true;
  };
  // These replies carry no body even when they state a Content-Length, so waiting for one would
  // last until the connection closes or the deadline passes.
  if (raw.starts_with("HEAD ") || reply.status == 204 || reply.status == 304) {
    reply.complete = true;
    return reply;
  }
  if (same_name(reply.header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      auto size_line = in.line();
      if (!size_line)
        return reply; // cut
      std::size_t size = 0;
      // Parsing stops at the first character that is not a hex digit, so a chunk extension is
      // ignored: "1a;x=1" gives 26.
      std::from_chars(size_line->data(), size_line->data() + size_line->size(), size, 16);
      if (size == 0) {
        reply.complete = in.line().has_value();
        return reply;
      }
      // A chunk is passed on in the pieces in which it arrives, so a callback can act before the
      // chunk is whole.
      while (size > 0) {
        if (in.buffer.empty() && !in.fill())
          return reply;
        const std::size_t n = std::min(size, in.buffer.size());
        const bool more = deliver(std::string_view(in.buffer).substr(0, n));
        in.buffer.erase(0, n);
        size -= n;
        if (!more)
          return reply;
      }
      // The CRLF that closes a chunk is not counted in its size and must be consumed before the
      // next size line.
      if (!in.take(2))
        return reply;
    }
  }
  const std::string length = reply.header("Content-Length");
  if (!length.empty()) {
    // The body is passed on in one piece once all of it has arrived; if it is cut short, none of
    // it is delivered.
    auto body = in.take(static_cast<std::size_t>(std::stoull(length)));
    if (!body)
      return reply;
    deliver(*body);
    reply.complete = true;
    return reply;
  }
  // With neither header present, the body is whatever arrives until reading ends.
  while (in.fill()) {
  }
  deliver(in.buffer);
  reply.complete = true;
  return reply;
}

std::optional<HttpReply> http_call(std::uint16_t port, std::string_view method,
                                   std::string_view target, const HttpHeaderList& headers,
                                   std::string_view body, const BodyPieces& on_body) {
  std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  const bool has_host = std::any_of(headers.begin(), headers.end(),
                                    [](const auto& h) { return same_name(h.first, "Host"); });
  if (!has_host)
    raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers)
    raw += name + ": " + value + "\r\n";
  if (!body.empty() || method == "POST")
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // One socket serves one exchange, and a body without a stated length ends only with the
  // connection, so the server is asked to close it.
  raw += "Connection: close\r\n\r\n";
  raw += body;
  return raw_http_exchange(port, raw, on_body);
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int value = 0;
    // Two characters must follow the percent sign and from_chars must consume both: "a%20b" gives
    // "a b", while "100%" and "%zz" stay as they are.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr ==
            text.data() + i + 3) {
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

} // namespace gridlune::testkit

#pragma once
// An HTTP/1.1 server on 127.0.0.1 for the program's own pages and local tools: one handler sees
// every request, whole (head and body), and answers with a plain or a streamed (chunked) reply.
//
// Our own implementation over the loopback sockets, the same on every system. One thread reads
// every connection's requests as they arrive; a whole request goes to one of `max_connections`
// workers, which answers it. A connection that is idle, or still sending its request, costs no
// worker, so clients that send slowly or not at all never hold the handler's requests back.
// The server refuses what the handler never sees: a malformed request (400), a head over
// `max_head_bytes` (431), a body over its limit (413), a body sent in chunks (411), a request
// whose head `check_head` refuses (its answer, before any of the body is read); it closes a
// connection whose head or body does not arrive whole in time. Pipelined requests are answered
// in order; ranges are never served (a request for one gets the whole reply).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gridlune::platform {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

struct HttpServerRequest {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::string query; // as sent, without the "?"
  HttpFields headers;
  std::string body;

  // The value of the first header `name` (compared without case); empty when there is none.
  std::string_view header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  bool has_header(std::string_view name) const { return header_count(name) != 0; }
};

// Sends one piece of a streamed body; false once the client has gone.
using HttpChunkWriter = std::function<bool(std::string_view piece)>;

struct HttpServerReply {
  int status = 200;
  HttpFields headers; // a field whose name or value would break the head is left out
  std::string content_type;
  std::string body;
  // A streamed body: runs once the head has gone out, on the connection's thread, writing
  // through `write`. True when the body is complete; false cuts it (the client sees a truncated
  // reply, never a complete one). What it holds is released when the reply is done with.
  std::function<bool(const HttpChunkWriter& write)> stream;

  void set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  static HttpServerReply text(int status, std::string body, std::string content_type) {
    HttpServerReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
  }
};

// Called on a worker's thread, for many requests at once.
using HttpServerHandler = std::function<HttpServerReply(const HttpServerRequest&)>;

// What becomes of a request whose head has arrived, decided before any of its body is read.
struct HttpHeadVerdict {
  // Given: the request is answered with it (a plain reply) and the connection closed.
  std::optional<HttpServerReply> refusal;
  // Otherwise the longest body it may carry (a longer one is refused with 413).
  std::size_t max_body_bytes = 0;
};
// Sees the head (the request without its body) on the server's reading thread: it must be quick.
using HttpHeadCheck = std::function<HttpHeadVerdict(const HttpServerRequest& head)>;

struct HttpServerOptions {
  std::uint16_t port = 0;          // 0: a free port
  std::size_t max_connections = 8; // requests answered at once; each streamed reply holds one
  // Connections kept open at once; beyond it the longest-waiting one that has not sent a whole
  // head is closed to make room.
  std::size_t max_open_connections = 512;
  std::size_t max_head_bytes = std::size_t{64} << 10;
  // The body limit of a request `check_head` does not judge (or when there is none).
  std::size_t max_body_bytes = std::size_t{1} << 20;
  // How long an idle connection may wait for its next request, and how long a head may then take
  // to arrive whole, from its first byte.
  std::chrono::milliseconds read_timeout{5000};
  // How long a body may take to arrive whole, from the end of its head.
  std::chrono::milliseconds body_timeout{30000};
  // How long a client may take no data while a reply is written to it.
  std::chrono::milliseconds write_timeout{30000};
  HttpHeadCheck check_head;
};

class LoopbackHttpServer {
public:
  virtual ~LoopbackHttpServer() = default;
  virtual std::uint16_t port() const = 0;
  // Stops accepting, ends every connection and waits for the server's threads. A streamed
  // reply must end on its own (its owner ends it before); idempotent.
  virtual void stop() = 0;
};

// Binds 127.0.0.1 (exclusively: a second server on the same port fails) and serves on threads
// of its own until stop().
std::expected<std::unique_ptr<LoopbackHttpServer>, std::string>
start_loopback_http_server(HttpServerOptions options, HttpServerHandler handler);

// A request's head as the server reads it (request line and fields, up to the empty line; the
// path percent-decoded, field values exactly as sent), or the status that refuses it.
struct HttpRequestHead {
  HttpServerRequest request; // without a body
  std::uint64_t content_length = 0;
  bool keep_alive = true;
  bool expects_continue = false;
};
std::expected<HttpRequestHead, int> parse_http_request_head(std::string_view text);

} // namespace gridlune::platform

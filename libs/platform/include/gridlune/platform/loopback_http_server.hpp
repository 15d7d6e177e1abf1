#pragma once
// An HTTP/1.1 server on 127.0.0.1 for the program's own pages and local tools: one handler sees
// every request, whole (head and body), and answers with a plain or a streamed (chunked) reply.
//
// Two backends: the system's (cpp-httplib on Linux) and a small one of our own over the
// loopback sockets, which is the only one on Windows. Both refuse what the handler never sees:
// a malformed request (400), a head over `max_head_bytes` (431), a body over `max_body_bytes`
// (413), a body sent in chunks (411), and close a connection whose request stalls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

// Called on a connection's thread, for many connections at once.
using HttpServerHandler = std::function<HttpServerReply(const HttpServerRequest&)>;

struct HttpServerOptions {
  std::uint16_t port = 0;          // 0: a free port
  std::size_t max_connections = 8; // served at once; each streamed reply holds one
  std::size_t max_head_bytes = std::size_t{64} << 10;
  std::size_t max_body_bytes = std::size_t{1} << 20;
  // How long a request may take to arrive, and an idle kept-alive connection may wait.
  std::chrono::milliseconds read_timeout{5000};
  // How long a client may take no data while a reply is written to it.
  std::chrono::milliseconds write_timeout{30000};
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
// of its own until stop(). The system's backend.
std::expected<std::unique_ptr<LoopbackHttpServer>, std::string>
start_loopback_http_server(HttpServerOptions options, HttpServerHandler handler);

// The same over our own HTTP/1.1 implementation, on every system.
std::expected<std::unique_ptr<LoopbackHttpServer>, std::string>
start_basic_http_server(HttpServerOptions options, HttpServerHandler handler);

// The standard reason phrase of `status` ("OK", "Not Found"); "Unknown" for others.
std::string_view http_reason_phrase(int status);

} // namespace gridlune::platform

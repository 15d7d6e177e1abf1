// The system's loopback HTTP server on Linux: cpp-httplib, behind our interface. Plain replies
// go out as the handler made them; a streamed reply of a text type may be compressed by the
// library for a client that asks for it.

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

#include "gridlune/platform/loopback_http_server.hpp"
#include "gridlune/platform/os_error.hpp"

namespace gridlune::platform {
namespace {

bool framing_field(std::string_view name) {
  const auto is = [&](std::string_view other) {
    return name.size() == other.size() &&
           std::equal(name.begin(), name.end(), other.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  return is("Content-Length") || is("Transfer-Encoding") || is("Connection");
}

// The content types the library compresses for a client that accepts it.
bool library_compresses(std::string_view type) {
  return (type.starts_with("text/") && type != "text/event-stream") || type == "image/svg+xml" ||
         type == "application/javascript" || type == "application/json" ||
         type == "application/xml" || type == "application/protobuf" ||
         type == "application/xhtml+xml";
}

class HttplibServer final : public LoopbackHttpServer {
public:
  HttplibServer(const HttpServerOptions& options, HttpServerHandler handler)
      : handler_(std::move(handler)) {
    const std::size_t threads = std::max<std::size_t>(options.max_connections, 1);
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_.set_payload_max_length(options.max_body_bytes);
    const auto seconds = [](std::chrono::milliseconds ms) {
      return std::max<std::chrono::milliseconds::rep>(ms.count() / 1000, 1);
    };
    server_.set_read_timeout(seconds(options.read_timeout), 0);
    server_.set_keep_alive_timeout(seconds(options.read_timeout));
    server_.set_write_timeout(seconds(options.write_timeout), 0);
    // Replies go out in several writes (head, body); without this each small reply can wait for
    // the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    // The library's default shares the port with any other socket that asks (SO_REUSEPORT): a
    // second copy of the program would then take every other request of the first one's page.
    // Only the restart-after-exit reuse is wanted.
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    const auto route = [this](const httplib::Request& req, httplib::Response& res) {
      serve(req, res);
    };
    server_.Get(".*", route);
    server_.Post(".*", route);
    server_.Put(".*", route);
    server_.Patch(".*", route);
    server_.Delete(".*", route);
    server_.Options(".*", route);
  }
  ~HttplibServer() override { stop(); }

  std::expected<void, std::string> start(std::uint16_t port) {
    errno = 0;
    int bound = 0;
    if (port == 0)
      bound = server_.bind_to_any_port("127.0.0.1");
    else if (server_.bind_to_port("127.0.0.1", port))
      bound = port;
    if (bound <= 0)
      return std::unexpected(os_error_text(errno == 0 ? EADDRINUSE : errno));
    port_ = static_cast<std::uint16_t>(bound);
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    return {};
  }

  std::uint16_t port() const override { return port_; }

  void stop() override {
    server_.stop();
    if (listener_.joinable())
      listener_.join();
  }

private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    HttpServerRequest request;
    request.method = req.method;
    request.path = req.path;
    if (const auto q = req.target.find('?'); q != std::string::npos)
      request.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers)
      request.headers.emplace_back(name, value);
    // Bodies sent in chunks are refused as by our own server (the library would take them).
    if (request.has_header("Transfer-Encoding")) {
      res.status = 411;
      return;
    }
    request.body = req.body;
    HttpServerReply reply;
    try {
      reply = handler_(request);
    } catch (const std::exception&) {
      res.status = 500;
      return;
    }
    res.status = reply.status;
    for (auto& [name, value] : reply.headers)
      if (!framing_field(name))
        res.set_header(name.c_str(), value);
    if (reply.stream) {
      auto stream = std::make_shared<decltype(reply.stream)>(std::move(reply.stream));
      res.set_chunked_content_provider(
          reply.content_type, [stream](std::size_t, httplib::DataSink& sink) {
            const bool complete = (*stream)(
                [&sink](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
            if (complete)
              sink.done();
            return complete;
          });
      return;
    }
    // A body of a type the library compresses goes through a sized provider, which it leaves
    // alone: compressing costs more than it saves over loopback, and a second time when the
    // handler already did. Other bodies go out whole with the head (a provider is not called
    // once the server stops, which would cut the answer to a request that ends the program).
    if (reply.body.empty() || !library_compresses(reply.content_type)) {
      if (reply.content_type.empty())
        res.body = std::move(reply.body);
      else
        res.set_content(reply.body, reply.content_type);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    res.set_content_provider(
        body->size(), reply.content_type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, length);
        });
  }

  HttpServerHandler handler_;
  httplib::Server server_;
  std::thread listener_;
  std::uint16_t port_ = 0;
};

} // namespace

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string>
start_loopback_http_server(HttpServerOptions options, HttpServerHandler handler) {
  auto server = std::make_unique<HttplibServer>(options, std::move(handler));
  if (auto started = server->start(options.port); !started)
    return std::unexpected(started.error());
  return server;
}

} // namespace gridlune::platform

// Our own HTTP/1.1 server over the loopback sockets: a thread per connection (at most
// max_connections; further clients wait in the listen queue), kept-alive connections, bodies
// announced by Content-Length only, replies plain or chunked. Everything a client sends is
// bounded before it is held: the head by max_head_bytes, the body by max_body_bytes, the time
// a request may take to arrive by read_timeout.

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "gridlune/platform/loopback_http_server.hpp"
#include "gridlune/platform/loopback_socket.hpp"
#include "gridlune/support/percent_decoding.hpp"

namespace gridlune::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxHeaderFields = 100;
constexpr std::size_t kReadPiece = 16 * 1024;
constexpr milliseconds kAcceptPoll{200};

bool is_token_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 0x20 || b >= 0x7f)
    return false;
  return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

// A field value may hold any visible byte, spaces and tabs, never another control byte.
bool is_field_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lx = static_cast<char>(x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x);
           const auto ly = static_cast<char>(y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
           return lx == ly;
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// What the head says beyond the request itself.
struct Head {
  HttpServerRequest request;
  std::uint64_t content_length = 0;
  bool keep_alive = true;
  bool expects_continue = false;
};

// The parsed head, or the status that refuses it.
std::expected<Head, int> parse_head(std::string_view text) {
  const auto line_end = text.find("\r\n");
  const std::string_view line = text.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return std::unexpected(400);
  Head head;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || method.size() > 32 || target.empty() || target.front() != '/' ||
      !std::all_of(target.begin(), target.end(),
                   [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; }))
    return std::unexpected(400);
  if (version != "HTTP/1.1" && version != "HTTP/1.0")
    return std::unexpected(version.starts_with("HTTP/") ? 505 : 400);
  head.request.method = method;
  const auto question = target.find('?');
  auto path = support::percent_decode(target.substr(0, question), support::PercentDecoding::Strict);
  if (!path)
    return std::unexpected(400);
  head.request.path = std::move(*path);
  if (question != std::string_view::npos)
    head.request.query = target.substr(question + 1);

  bool close = version == "HTTP/1.0";
  std::optional<std::uint64_t> length;
  std::string_view rest = line_end == std::string_view::npos ? "" : text.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    if (field.empty())
      break;
    const auto colon = field.find(':');
    // No folded lines, no space before the colon: both have been used to smuggle requests.
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon)))
      return std::unexpected(400);
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trim(field.substr(colon + 1));
    if (!is_field_value(value))
      return std::unexpected(400);
    if (head.request.headers.size() == kMaxHeaderFields)
      return std::unexpected(431);
    head.request.headers.emplace_back(name, value);
    if (same_name(name, "Content-Length")) {
      std::uint64_t n = 0;
      const auto [at, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc() || at != value.data() + value.size() ||
          (length && *length != n))
        return std::unexpected(400);
      length = n;
    } else if (same_name(name, "Transfer-Encoding")) {
      return std::unexpected(411);
    } else if (same_name(name, "Connection")) {
      if (same_name(value, "close"))
        close = true;
      else if (same_name(value, "keep-alive"))
        close = false;
    } else if (same_name(name, "Expect")) {
      if (!same_name(value, "100-continue"))
        return std::unexpected(417);
      head.expects_continue = true;
    }
  }
  head.content_length = length.value_or(0);
  head.keep_alive = !close;
  return head;
}

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(http_reason_phrase(status)) +
         "\r\n";
}

std::string hex(std::size_t n) {
  std::array<char, 20> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n, 16);
  (void)ec;
  return std::string(buffer.data(), end);
}

class BasicHttpServer final : public LoopbackHttpServer {
public:
  BasicHttpServer(HttpServerOptions options, HttpServerHandler handler, LoopbackListener listener)
      : options_(options), handler_(std::move(handler)), listener_(std::move(listener)),
        port_(listener_.port()) {
    options_.max_connections = std::max<std::size_t>(options_.max_connections, 1);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~BasicHttpServer() override { stop(); }

  std::uint16_t port() const override { return port_; }

  void stop() override {
    std::list<std::shared_ptr<Connection>> connections;
    {
      std::lock_guard lock(mutex_);
      if (stopped_)
        return;
      stopped_ = true;
      // A connection answering a request finishes its answer (the one that asked the program
      // to end still gets it); the others are woken from their reads now.
      for (const auto& c : connections_)
        if (!c->answering)
          c->socket.shutdown();
    }
    cv_.notify_all();
    if (acceptor_.joinable())
      acceptor_.join();
    listener_ = LoopbackListener(); // new clients are refused, not left in the queue
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (const auto& c : connections)
      if (c->thread.joinable())
        c->thread.join();
  }

private:
  struct Connection {
    LoopbackSocket socket;
    std::thread thread;
    bool done = false;
    bool answering = false; // a whole request is in the handler or its answer is going out
  };

  // Joins the threads of connections that have ended; with mutex_ held.
  void reap() {
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        if ((*it)->thread.joinable())
          (*it)->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void accept_loop() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        reap();
        cv_.wait(lock, [&] {
          reap();
          return stopped_ || connections_.size() < options_.max_connections;
        });
        if (stopped_)
          return;
      }
      auto accepted = listener_.accept(kAcceptPoll);
      if (!accepted) {
        std::this_thread::sleep_for(kAcceptPoll); // a failing listener must not spin
        continue;
      }
      if (!*accepted)
        continue;
      auto connection = std::make_shared<Connection>();
      connection->socket = std::move(**accepted);
      std::lock_guard lock(mutex_);
      if (stopped_)
        return;
      try {
        connection->thread = std::thread([this, connection] {
          serve(*connection);
          connection->socket.shutdown();
          std::lock_guard done_lock(mutex_);
          connection->done = true;
          cv_.notify_all();
        });
      } catch (const std::system_error&) {
        continue; // no thread for it: the client sees its connection closed
      }
      connections_.push_back(std::move(connection));
    }
  }

  // False when the server is stopping and a new request must not start.
  bool set_answering(Connection& connection, bool answering) {
    std::lock_guard lock(mutex_);
    connection.answering = answering;
    return !answering || !stopped_;
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  bool send(LoopbackSocket& socket, std::string_view data) const {
    return socket.write_all(data, options_.write_timeout).has_value();
  }

  void refuse(LoopbackSocket& socket, int status) const {
    send(socket, status_line(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
  }

  // Reads more into `buffer` until `deadline`; false when nothing more can come.
  enum class ReadResult : unsigned char { Data, TimedOut, Ended };
  ReadResult read_more(LoopbackSocket& socket, std::string& buffer, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return ReadResult::TimedOut;
    std::array<char, kReadPiece> piece{};
    auto n = socket.read_some(piece, left);
    if (!n)
      return n.error() == SocketStatus::TimedOut ? ReadResult::TimedOut : ReadResult::Ended;
    buffer.append(piece.data(), *n);
    return ReadResult::Data;
  }

  void serve(Connection& connection) {
    LoopbackSocket& socket = connection.socket;
    std::string buffer; // received, not yet used
    while (!stopping()) {
      // The head: within read_timeout of the request's start, or of an idle wait.
      const auto deadline = Clock::now() + options_.read_timeout;
      std::size_t end = 0;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > options_.max_head_bytes)
          return refuse(socket, 431);
        const ReadResult r = read_more(socket, buffer, deadline);
        if (r == ReadResult::Ended)
          return;
        if (r == ReadResult::TimedOut) {
          if (!buffer.empty())
            refuse(socket, 408);
          return;
        }
      }
      if (end + 4 > options_.max_head_bytes)
        return refuse(socket, 431);
      auto head = parse_head(std::string_view(buffer).substr(0, end + 2));
      if (!head)
        return refuse(socket, head.error());
      buffer.erase(0, end + 4);
      if (head->content_length > options_.max_body_bytes)
        return refuse(socket, 413);
      if (head->expects_continue && buffer.empty() && head->content_length > 0 &&
          !send(socket, "HTTP/1.1 100 Continue\r\n\r\n"))
        return;

      // The body: each piece within read_timeout of the one before.
      const auto length = static_cast<std::size_t>(head->content_length);
      while (buffer.size() < length) {
        const ReadResult r = read_more(socket, buffer, Clock::now() + options_.read_timeout);
        if (r == ReadResult::Ended)
          return;
        if (r == ReadResult::TimedOut)
          return refuse(socket, 408);
      }
      head->request.body = buffer.substr(0, length);
      buffer.erase(0, length);

      if (!set_answering(connection, true))
        return;
      HttpServerReply reply;
      bool reusable = false;
      try {
        reply = handler_(head->request);
        reusable = answer(socket, head->request.method == "HEAD", head->keep_alive, reply);
      } catch (const std::exception&) {
        refuse(socket, 500);
      }
      set_answering(connection, false);
      if (!reusable || !head->keep_alive)
        return;
    }
  }

  // Sends `reply`; false when the connection cannot carry another request.
  bool answer(LoopbackSocket& socket, bool head_only, bool keep_alive,
              const HttpServerReply& reply) {
    std::string out = status_line(reply.status);
    for (const auto& [name, value] : reply.headers) {
      // The framing is the server's; a field that would break the head is dropped.
      if (!is_token(name) || !is_field_value(value) || same_name(name, "Content-Length") ||
          same_name(name, "Transfer-Encoding") || same_name(name, "Connection"))
        continue;
      out += name;
      out += ": ";
      out += value;
      out += "\r\n";
    }
    if (!reply.content_type.empty() && is_field_value(reply.content_type))
      out += "Content-Type: " + reply.content_type + "\r\n";
    const bool streamed = static_cast<bool>(reply.stream);
    if (streamed)
      out += "Transfer-Encoding: chunked\r\n";
    else
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!keep_alive)
      out += "Connection: close\r\n";
    out += "\r\n";
    if (head_only)
      return send(socket, out);
    if (!streamed) {
      // One write for a small reply; a large body goes out as it is, without a copy.
      if (reply.body.size() <= kReadPiece) {
        out += reply.body;
        return send(socket, out);
      }
      return send(socket, out) && send(socket, reply.body);
    }
    if (!send(socket, out))
      return false;
    const HttpChunkWriter write = [&](std::string_view piece) {
      if (piece.empty())
        return true;
      std::string chunk = hex(piece.size()) + "\r\n";
      chunk.append(piece);
      chunk += "\r\n";
      return send(socket, chunk);
    };
    bool complete = false;
    try {
      complete = reply.stream(write);
    } catch (const std::exception&) {
      complete = false;
    }
    return complete && send(socket, "0\r\n\r\n");
  }

  HttpServerOptions options_;
  HttpServerHandler handler_;
  LoopbackListener listener_;
  std::uint16_t port_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Connection>> connections_;
  bool stopped_ = false;
};

} // namespace

std::string_view HttpServerRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (same_name(n, name))
      return v;
  return {};
}

std::size_t HttpServerRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); }));
}

std::string_view http_reason_phrase(int status) {
  switch (status) {
  case 100:
    return "Continue";
  case 200:
    return "OK";
  case 204:
    return "No Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 408:
    return "Request Timeout";
  case 411:
    return "Length Required";
  case 413:
    return "Payload Too Large";
  case 417:
    return "Expectation Failed";
  case 431:
    return "Request Header Fields Too Large";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 505:
    return "HTTP Version Not Supported";
  default:
    return "Unknown";
  }
}

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string>
start_basic_http_server(HttpServerOptions options, HttpServerHandler handler) {
  auto listener = LoopbackListener::listen(options.port);
  if (!listener)
    return std::unexpected(listener.error());
  try {
    return std::make_unique<BasicHttpServer>(options, std::move(handler), std::move(*listener));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

} // namespace gridlune::platform

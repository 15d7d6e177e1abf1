// Our own HTTP/1.1 server over the loopback sockets: one reading thread watches every connection
// (at most max_open_connections) and gathers each request whole; max_connections workers run the
// handler and write the answers. Kept-alive connections, pipelined requests answered in order,
// bodies announced by Content-Length only, replies plain or chunked. Everything a client sends is
// bounded before it is held: the head by max_head_bytes and read_timeout, the body by the limit
// its head earns (check_head) and body_timeout; a head that check_head refuses is answered
// before any of its body is read.

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "gridlune/platform/loopback_http_server.hpp"
#include "gridlune/platform/loopback_socket.hpp"
#include "gridlune/support/percent_decoding.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/reply_text.hpp"

namespace gridlune::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kMaxHeaderFields = 100;
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr int kAcceptsPerTurn = 64;
constexpr milliseconds kAcceptPause{100};
constexpr milliseconds kLongestWait{1000};
// How long the reading thread waits for a client to take a refusal.
constexpr milliseconds kRefusalWrite{200};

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

} // namespace

std::expected<HttpRequestHead, int> parse_http_request_head(std::string_view text) {
  const auto line_end = text.find("\r\n");
  const std::string_view line = text.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return std::unexpected(400);
  HttpRequestHead head;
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

namespace {

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " +
         std::string(support::http_reason_phrase(status).value_or("Unknown")) + "\r\n";
}

std::string hex(std::size_t n) {
  std::array<char, 20> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n, 16);
  (void)ec;
  return std::string(buffer.data(), end);
}

class BasicHttpServer final : public LoopbackHttpServer {
public:
  BasicHttpServer(HttpServerOptions options, HttpServerHandler handler, LoopbackListener listener,
                  LoopbackSocket wake_in, LoopbackSocket wake_out)
      : options_(std::move(options)), handler_(std::move(handler)), listener_(std::move(listener)),
        port_(listener_.port()), wake_in_(std::move(wake_in)), wake_out_(std::move(wake_out)) {
    options_.max_connections = std::max<std::size_t>(options_.max_connections, 1);
    options_.max_open_connections = std::max<std::size_t>(options_.max_open_connections, 2);
    try {
      reader_ = std::thread([this] { read_loop(); });
      for (std::size_t i = 0; i < options_.max_connections; ++i)
        workers_.emplace_back([this] { work_loop(); });
    } catch (const std::system_error&) {
      stop();
      throw;
    }
  }
  ~BasicHttpServer() override { stop(); }

  std::uint16_t port() const override { return port_; }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      if (stopped_)
        return;
      stopped_ = true;
    }
    cv_.notify_all();
    wake();
    if (reader_.joinable())
      reader_.join();
    listener_ = LoopbackListener(); // new clients are refused, not left in the queue
    // A request being answered finishes its answer (the one that asked the program to end still
    // gets it); those not started yet are dropped.
    for (auto& w : workers_)
      if (w.joinable())
        w.join();
    std::lock_guard lock(mutex_);
    jobs_.clear();
    returned_.clear();
  }

private:
  enum class Phase : unsigned char { Head, Body, Busy };

  struct Connection {
    LoopbackSocket socket;
    std::string buffer; // received, not yet used
    Phase phase = Phase::Head;
    Clock::time_point deadline;
    std::uint64_t serial = 0; // in the order the connections came
    std::optional<HttpRequestHead> head;
    std::size_t body_length = 0;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  void wake() {
    std::lock_guard lock(wake_mutex_);
    (void)wake_out_.write_all("w", milliseconds(100));
  }

  bool send(LoopbackSocket& socket, std::string_view data,
            std::optional<milliseconds> timeout = std::nullopt) const {
    return socket.write_all(data, timeout.value_or(options_.write_timeout)).has_value();
  }

  // A refusal from the reading thread: it is small, and a client that takes none of it does not
  // hold that thread for long.
  void refuse(Connection& c, int status) const {
    send(c.socket, status_line(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n",
         kRefusalWrite);
  }

  // Waiting for a head again: an idle connection may wait read_timeout for its first byte.
  void await_head(Connection& c) const {
    c.phase = Phase::Head;
    c.head.reset();
    c.deadline = Clock::now() + options_.read_timeout;
  }

  // Takes what the connection's buffer holds as far as it goes; false when the connection is
  // done with (refused, or handed to a worker with nothing kept here).
  bool advance(const ConnectionPtr& c) {
    if (c->phase == Phase::Head) {
      const std::size_t end = c->buffer.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (c->buffer.size() > options_.max_head_bytes) {
          refuse(*c, 431);
          return false;
        }
        return true;
      }
      if (end + 4 > options_.max_head_bytes) {
        refuse(*c, 431);
        return false;
      }
      auto head = parse_http_request_head(std::string_view(c->buffer).substr(0, end + 2));
      if (!head) {
        refuse(*c, head.error());
        return false;
      }
      c->buffer.erase(0, end + 4);
      std::size_t limit = options_.max_body_bytes;
      if (options_.check_head) {
        HttpHeadVerdict verdict;
        try {
          verdict = options_.check_head(head->request);
        } catch (const std::exception&) {
          refuse(*c, 500);
          return false;
        }
        if (verdict.refusal) {
          verdict.refusal->stream = nullptr;
          (void)answer(c->socket, head->request.method == "HEAD", false, *verdict.refusal,
                       kRefusalWrite);
          return false;
        }
        limit = verdict.max_body_bytes;
      }
      if (head->content_length > limit) {
        refuse(*c, 413);
        return false;
      }
      c->body_length = static_cast<std::size_t>(head->content_length);
      if (head->expects_continue && c->buffer.size() < c->body_length &&
          !send(c->socket, "HTTP/1.1 100 Continue\r\n\r\n", kRefusalWrite))
        return false;
      c->buffer.reserve(c->body_length);
      c->head = std::move(*head);
      c->phase = Phase::Body;
      c->deadline = Clock::now() + options_.body_timeout;
    }
    if (c->phase == Phase::Body) {
      if (c->buffer.size() < c->body_length)
        return true;
      if (c->buffer.size() == c->body_length) {
        // The usual case (nothing pipelined behind it): the body is taken, not copied.
        c->head->request.body = std::move(c->buffer);
        c->buffer = std::string();
      } else {
        c->head->request.body = c->buffer.substr(0, c->body_length);
        c->buffer.erase(0, c->body_length);
      }
      c->phase = Phase::Busy;
      {
        std::lock_guard lock(mutex_);
        if (stopped_)
          return false;
        jobs_.push_back(c);
      }
      cv_.notify_one();
    }
    return true;
  }

  // Makes room for one more connection: the one waiting longest for a whole head goes.
  void make_room(std::list<ConnectionPtr>& open) {
    auto oldest = open.end();
    for (auto it = open.begin(); it != open.end(); ++it)
      if ((*it)->phase == Phase::Head &&
          (oldest == open.end() || (*it)->serial < (*oldest)->serial))
        oldest = it;
    if (oldest != open.end())
      open.erase(oldest);
  }

  // The reading thread: takes new connections, reads every connection that is not being
  // answered, closes those whose request does not arrive in time, and hands whole requests to
  // the workers.
  void read_loop() {
    std::list<ConnectionPtr> open; // every connection, answered ones included
    std::vector<LoopbackWaitItem> items;
    std::vector<ConnectionPtr> watched;
    std::array<char, kReadPiece> piece{};
    std::uint64_t serial = 0;
    Clock::time_point listen_again{};
    for (;;) {
      std::vector<std::pair<ConnectionPtr, bool>> back;
      {
        std::lock_guard lock(mutex_);
        if (stopped_)
          break;
        back.swap(returned_);
      }
      // Connections whose answer is done: closed, or waiting for their next request (which may
      // already be in their buffer).
      for (const auto& [c, reusable] : back) {
        if (reusable) {
          await_head(*c);
          if (advance(c))
            continue;
        }
        open.remove(c);
      }

      const Clock::time_point now = Clock::now();
      items.clear();
      watched.clear();
      items.push_back({&wake_in_, nullptr, false});
      const bool listening = now >= listen_again;
      if (listening)
        items.push_back({nullptr, &listener_, false});
      Clock::time_point next = now + kLongestWait;
      for (const auto& c : open) {
        if (c->phase == Phase::Busy)
          continue;
        items.push_back({&c->socket, nullptr, false});
        watched.push_back(c);
        next = std::min(next, c->deadline);
      }
      if (!listening)
        next = std::min(next, listen_again);
      const auto wait =
          std::max(milliseconds(0), std::chrono::ceil<milliseconds>(next - Clock::now()));
      if (!wait_readable(items, wait)) {
        std::this_thread::sleep_for(kAcceptPause); // a failing wait must not spin
        continue;
      }
      if (items[0].ready)
        (void)wake_in_.read_some(piece, milliseconds(0));
      if (listening && items[1].ready) {
        for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
          auto accepted = listener_.accept(milliseconds(0));
          if (!accepted) {
            // Out of descriptors, say: try again a little later rather than spin.
            listen_again = Clock::now() + kAcceptPause;
            break;
          }
          if (!*accepted)
            break;
          if (open.size() >= options_.max_open_connections)
            make_room(open);
          auto c = std::make_shared<Connection>();
          c->socket = std::move(**accepted);
          c->serial = ++serial;
          await_head(*c);
          if (open.size() < options_.max_open_connections)
            open.push_back(std::move(c));
        }
      }
      const std::size_t first = listening ? 2 : 1;
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if (!items[first + i].ready)
          continue;
        const ConnectionPtr& c = watched[i];
        auto n = c->socket.read_some(piece, milliseconds(0));
        if (!n) {
          if (n.error() != SocketStatus::TimedOut)
            open.remove(c);
          continue;
        }
        // The head's time runs from its first byte once the connection stops being idle.
        if (c->phase == Phase::Head && c->buffer.empty())
          c->deadline = Clock::now() + options_.read_timeout;
        c->buffer.append(piece.data(), *n);
        if (!advance(c))
          open.remove(c);
      }
      const Clock::time_point later = Clock::now();
      open.remove_if([&](const ConnectionPtr& c) {
        if (c->phase == Phase::Busy || c->deadline > later)
          return false;
        if (c->phase == Phase::Body || !c->buffer.empty())
          refuse(*c, 408);
        return true;
      });
    }
    // Stopping: connections not being answered end now; the workers end the others.
    for (const auto& c : open)
      if (c->phase != Phase::Busy)
        c->socket.shutdown();
  }

  void work_loop() {
    for (;;) {
      ConnectionPtr c;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
        if (stopped_)
          return;
        c = std::move(jobs_.front());
        jobs_.pop_front();
      }
      const HttpRequestHead& head = *c->head;
      bool reusable = false;
      try {
        const HttpServerReply reply = handler_(head.request);
        reusable = answer(c->socket, head.request.method == "HEAD", head.keep_alive, reply,
                          options_.write_timeout);
      } catch (const std::exception&) {
        send(c->socket, status_line(500) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
      }
      const bool keep = reusable && head.keep_alive;
      if (!keep)
        c->socket.shutdown();
      {
        std::lock_guard lock(mutex_);
        returned_.emplace_back(std::move(c), keep);
      }
      wake();
    }
  }

  // Sends `reply`; false when the connection cannot carry another request.
  bool answer(LoopbackSocket& socket, bool head_only, bool keep_alive, const HttpServerReply& reply,
              milliseconds timeout) const {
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
      return send(socket, out, timeout);
    if (!streamed) {
      // One write for a small reply; a large body goes out as it is, without a copy.
      if (reply.body.size() <= kReadPiece) {
        out += reply.body;
        return send(socket, out, timeout);
      }
      return send(socket, out, timeout) && send(socket, reply.body, timeout);
    }
    if (!send(socket, out, timeout))
      return false;
    const HttpChunkWriter write = [&](std::string_view piece) {
      if (piece.empty())
        return true;
      std::string chunk = hex(piece.size()) + "\r\n";
      // One write for a small piece; a large one goes out as it is, without a copy.
      if (piece.size() > kReadPiece)
        return send(socket, chunk, timeout) && send(socket, piece, timeout) &&
               send(socket, "\r\n", timeout);
      chunk.append(piece);
      chunk += "\r\n";
      return send(socket, chunk, timeout);
    };
    bool complete = false;
    try {
      complete = reply.stream(write);
    } catch (const std::exception&) {
      complete = false;
    }
    return complete && send(socket, "0\r\n\r\n", timeout);
  }

  HttpServerOptions options_;
  HttpServerHandler handler_;
  LoopbackListener listener_;
  std::uint16_t port_;
  // A connection to ourselves: a byte written to wake_out_ wakes the reading thread's wait.
  LoopbackSocket wake_in_;
  LoopbackSocket wake_out_;
  std::mutex wake_mutex_;
  std::thread reader_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ConnectionPtr> jobs_; // whole requests waiting for a worker
  // Answered: back to the reading thread, to wait for their next request (true) or to close.
  std::vector<std::pair<ConnectionPtr, bool>> returned_;
  bool stopped_ = false;
};

// Two ends of one loopback connection.
std::expected<std::pair<LoopbackSocket, LoopbackSocket>, std::string> socket_pair() {
  GL_TRY_RETURN(listener, LoopbackListener::listen(0));
  GL_TRY_RETURN(out, connect_loopback(listener->port()));
  GL_TRY_RETURN(in, listener->accept(milliseconds(5000)));
  if (!*in)
    return std::unexpected(std::string("the server's wake-up connection was not taken"));
  return std::make_pair(std::move(**in), std::move(*out));
}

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

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string>
start_loopback_http_server(HttpServerOptions options, HttpServerHandler handler) {
  GL_TRY_RETURN(listener, LoopbackListener::listen(options.port));
  GL_TRY_RETURN(wake, socket_pair());
  try {
    return std::make_unique<BasicHttpServer>(std::move(options), std::move(handler),
                                             std::move(*listener), std::move(wake->first),
                                             std::move(wake->second));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

} // namespace gridlune::platform

#include "gridlune/platform/loopback_http_server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gridlune/platform/loopback_socket.hpp"
#include "gridlune/testkit/http_exchange.hpp"

namespace gridlune::platform {
namespace {

using namespace std::chrono_literals;
using testkit::http_call;
using testkit::raw_http_exchange;

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> start(HttpServerOptions options,
                                                                      HttpServerHandler handler) {
  return start_loopback_http_server(std::move(options), std::move(handler));
}

// A piece larger than the server writes in one go with its chunk's framing.
const std::string kLargePiece = [] {
  std::string s(300'000, 'x');
  for (std::size_t i = 0; i < s.size(); i += 1000)
    s[i] = static_cast<char>('a' + (i / 1000) % 26);
  return s;
}();

// Echoes the request back; /stream answers with 500 numbered pieces and a large one, /cut with a
// cut stream, /throw fails inside the handler.
HttpServerReply echo(const HttpServerRequest& req) {
  if (req.path == "/stream" || req.path == "/cut") {
    HttpServerReply r;
    r.content_type = "text/plain";
    const bool cut = req.path == "/cut";
    r.stream = [cut](const HttpChunkWriter& write) {
      for (int i = 0; i < 500; ++i)
        if (!write(std::to_string(i) + "\n") || (i == 250 && !write(kLargePiece)))
          return false;
      return !cut;
    };
    return r;
  }
  if (req.path == "/throw")
    throw std::runtime_error("handler failed");
  auto r = HttpServerReply::text(200,
                                 req.method + " " + req.path + " ?" + req.query + " " +
                                     std::string(req.header("x-probe")) + " [" + req.body + "]",
                                 "text/plain");
  r.set_header("X-Count", std::to_string(req.header_count("X-Probe")));
  r.set_header("X-Bad", "a\r\nInjected: 1");
  return r;
}

class LoopbackHttpServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    HttpServerOptions options;
    options.max_connections = 4;
    options.max_body_bytes = 1 << 16;
    options.read_timeout = 1s;
    auto started = start(options, echo);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  void TearDown() override { server_->stop(); }
  std::uint16_t port() const { return server_->port(); }

  std::unique_ptr<LoopbackHttpServer> server_;
};

TEST_F(LoopbackHttpServerTest, AnswersRequestsWithTheirParts) {
  auto get = http_call(port(), "GET", "/a%20b/c?x=1&y=%41", {{"X-Probe", "one"}});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "GET /a b/c ?x=1&y=%41 one []");
  EXPECT_EQ(get->header("Content-Type"), "text/plain");
  EXPECT_EQ(get->header("X-Count"), "1");
  // A header that would split the head is never sent.
  EXPECT_EQ(get->header_count("Injected"), 0u);

  const std::string body(40000, 'b');
  auto post = http_call(port(), "POST", "/p", {}, body);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "POST /p ?  [" + body + "]");

  // Replies go out as the handler made them, whatever the client accepts.
  auto accepting = http_call(port(), "GET", "/text", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(accepting);
  EXPECT_EQ(accepting->header_count("Content-Encoding"), 0u);
  EXPECT_EQ(accepting->body, "GET /text ?  []");

  auto thrown = http_call(port(), "GET", "/throw");
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->status, 500);
}

TEST_F(LoopbackHttpServerTest, KeepsAConnectionForSeveralRequests) {
  auto socket = connect_loopback(port());
  ASSERT_TRUE(socket);
  std::string all;
  std::array<char, 4096> piece{};
  const auto read_until = [&](std::string_view text) {
    while (all.find(text) == std::string::npos) {
      auto n = socket->read_some(piece, 5s);
      if (!n)
        return false;
      all.append(piece.data(), *n);
    }
    return true;
  };
  ASSERT_TRUE(socket->write_all("GET /one HTTP/1.1\r\nHost: x\r\n\r\n", 5s));
  EXPECT_TRUE(read_until("GET /one ?  []")) << all;
  ASSERT_TRUE(socket->write_all(
      "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 5s));
  EXPECT_TRUE(read_until("POST /two ?  [abc]")) << all;
}

TEST_F(LoopbackHttpServerTest, RefusesMalformedAndOversizedRequests) {
  const struct Case {
    const char* name;
    std::string raw;
  } cases[] = {
      {"not http", "hello\r\n\r\n"},
      {"no version", "GET /\r\nHost: x\r\n\r\n"},
      {"body over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n"},
      {"huge length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n"},
      {"length not a number", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n"},
      {"chunked body",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n"},
      {"head too large",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200000, 'a') + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    auto reply = raw_http_exchange(port(), c.raw);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_GE(reply->status, 400) << c.name;
    EXPECT_LT(reply->status, 500) << c.name;
  }
  // Still serving.
  auto ok = http_call(port(), "GET", "/after");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(LoopbackHttpServerTest, StreamsPiecesInOrder) {
  std::string expected;
  for (int i = 0; i < 500; ++i)
    expected += std::to_string(i) + "\n" + (i == 250 ? kLargePiece : "");
  auto whole = http_call(port(), "GET", "/stream");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(whole->complete);
  EXPECT_EQ(whole->body, expected);
  // A cut stream never looks complete.
  auto cut = http_call(port(), "GET", "/cut");
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->complete);
  EXPECT_EQ(cut->body, expected);
}

TEST_F(LoopbackHttpServerTest, ServesMoreClientsThanConnectionsAtOnce) {
  std::vector<std::future<int>> clients;
  for (int i = 0; i < 16; ++i)
    clients.push_back(std::async(std::launch::async, [this, i] {
      auto r = http_call(port(), "GET", "/c" + std::to_string(i));
      return r && r->body == "GET /c" + std::to_string(i) + " ?  []" ? 1 : 0;
    }));
  int answered = 0;
  for (auto& c : clients)
    answered += c.get();
  EXPECT_EQ(answered, 16);
}

TEST_F(LoopbackHttpServerTest, ClosesStalledConnectionsAndStopsWithOpenOnes) {
  // A head that never ends: the connection is let go after the read time-out.
  auto stalled = connect_loopback(port());
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->write_all("GET / HTTP/1.1\r\nHost: x\r\n", 5s));
  std::array<char, 4096> piece{};
  std::string got;
  for (;;) {
    auto n = stalled->read_some(piece, 20s);
    if (!n) {
      EXPECT_NE(n.error(), SocketStatus::TimedOut);
      break;
    }
    got.append(piece.data(), *n);
  }
  EXPECT_TRUE(got.starts_with("HTTP/1.1 408")) << got;
  // An idle connection and a stream in progress do not keep stop() waiting.
  auto idle = connect_loopback(port());
  ASSERT_TRUE(idle);
  server_->stop();
  EXPECT_FALSE(http_call(port(), "GET", "/gone"));
}

TEST_F(LoopbackHttpServerTest, SecondServerOnTheSamePortFails) {
  HttpServerOptions options;
  options.port = port();
  EXPECT_FALSE(start(options, echo));
  auto ok = http_call(port(), "GET", "/still");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// The exact refusals.
TEST(LoopbackHttpServerRefusalTest, RefusesWithTheRightStatus) {
  HttpServerOptions options;
  options.max_head_bytes = 4096;
  options.max_body_bytes = 100;
  auto server = start(options, echo);
  ASSERT_TRUE(server);
  const struct Case {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"field without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       400},
      {"folded field", "GET / HTTP/1.1\r\nHost: x\r\n continued\r\n\r\n", 400},
      {"control byte in a field", std::string("GET / HTTP/1.1\r\nX-A: a\x01b\r\n\r\n"), 400},
      {"bad percent escape", "GET /%zz HTTP/1.1\r\n\r\n", 400},
      {"encoded nul", "GET /a%00b HTTP/1.1\r\n\r\n", 400},
      {"absolute target", "GET http://evil/ HTTP/1.1\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/2.0\r\n\r\n", 505},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"head over the limit", "GET / HTTP/1.1\r\nX-A: " + std::string(5000, 'a') + "\r\n\r\n", 431},
      {"too many fields",
       "GET / HTTP/1.1\r\n" +
           [] {
             std::string f;
             for (int i = 0; i < 101; ++i)
               f += "X-" + std::to_string(i) + ": 1\r\n";
             return f;
           }() +
           "\r\n",
       431},
      {"unknown expectation", "POST / HTTP/1.1\r\nExpect: magic\r\nContent-Length: 1\r\n\r\na",
       417},
  };
  for (const Case& c : cases) {
    auto reply = raw_http_exchange((*server)->port(), c.raw);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->header("Connection"), "close") << c.name;
  }
  // A HEAD request gets the head only; an expected continue is granted.
  auto head = raw_http_exchange((*server)->port(), "HEAD /h HTTP/1.1\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(std::string("HEAD /h ?  []").size()));
  EXPECT_EQ(head->body, "");
  auto continued = raw_http_exchange((*server)->port(),
                                     "POST /c HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: "
                                     "2\r\nConnection: close\r\n\r\nok");
  ASSERT_TRUE(continued);
  EXPECT_EQ(continued->body, "POST /c ?  [ok]");
  (*server)->stop();
}

// How long until the server closes a connection that sends `text` a byte every 50 ms, then
// nothing; the whole text would take far longer.
std::chrono::steady_clock::duration time_to_close(std::uint16_t port, const std::string& text) {
  auto socket = connect_loopback(port);
  EXPECT_TRUE(socket);
  if (!socket)
    return {};
  const auto started = std::chrono::steady_clock::now();
  std::array<char, 4096> piece{};
  for (std::size_t at = 0;; ++at) {
    if (at < text.size() && !socket->write_all(text.substr(at, 1), 1s))
      break;
    auto n = socket->read_some(piece, 50ms);
    if (!n && n.error() != SocketStatus::TimedOut)
      break;
    if (std::chrono::steady_clock::now() - started > 60s)
      break;
  }
  return std::chrono::steady_clock::now() - started;
}

// A deadline for the whole head and for the whole body, whatever pace the client keeps; a head
// judged before any of its body is read; room made for new clients beyond the open limit.
TEST(LoopbackHttpServerLimitsTest, DeadlinesHoldForWholeHeadsAndBodies) {
  HttpServerOptions options;
  options.read_timeout = 1s;
  options.body_timeout = 1s;
  auto server = start(options, echo);
  ASSERT_TRUE(server);
  const std::uint16_t port = (*server)->port();
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"head a byte at a time", "GET / HTTP/1.1\r\nX-Pad: " + std::string(400, 'a') + "\r\n\r\n"},
      {"body a byte at a time",
       "POST / HTTP/1.1\r\nContent-Length: 400\r\n\r\n" + std::string(400, 'b')},
      {"idle", ""},
  };
  for (const auto& c : cases) {
    // Loose: a deadline of 1 s, a drip of 20 s.
    EXPECT_LT(time_to_close(port, c.text), 10s) << c.name;
  }
  (*server)->stop();
}

TEST(LoopbackHttpServerLimitsTest, JudgesTheHeadBeforeTheBody) {
  HttpServerOptions options;
  options.max_body_bytes = 10;
  std::atomic<int> handled{0};
  options.check_head = [](const HttpServerRequest& head) {
    HttpHeadVerdict verdict;
    verdict.max_body_bytes = head.path == "/large" ? 1000 : 10;
    if (head.path == "/deny")
      verdict.refusal = HttpServerReply::text(403, "no", "text/plain");
    return verdict;
  };
  auto server = start(options, [&](const HttpServerRequest& req) {
    ++handled;
    return echo(req);
  });
  ASSERT_TRUE(server);
  const struct {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      // No body follows: the answer cannot wait for it.
      {"refused", "POST /deny HTTP/1.1\r\nContent-Length: 500000000\r\n\r\n", 403},
      {"over the default", "POST /small HTTP/1.1\r\nContent-Length: 11\r\n\r\n", 413},
      {"over the granted", "POST /large HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
      {"within the granted",
       "POST /large HTTP/1.1\r\nContent-Length: 500\r\nConnection: close\r\n\r\n" +
           std::string(500, 'x'),
       200},
  };
  for (const auto& c : cases) {
    auto reply = raw_http_exchange((*server)->port(), c.raw, nullptr, 5s);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
  }
  EXPECT_EQ(handled, 1);
  (*server)->stop();
}

TEST(LoopbackHttpServerLimitsTest, IdleClientsBeyondTheLimitMakeRoom) {
  HttpServerOptions options;
  options.max_connections = 1;
  options.max_open_connections = 8;
  options.read_timeout = 30s;
  auto server = start(options, echo);
  ASSERT_TRUE(server);
  std::vector<LoopbackSocket> idle;
  for (int i = 0; i < 40; ++i)
    if (auto s = connect_loopback((*server)->port()))
      idle.push_back(std::move(*s));
  const auto started = std::chrono::steady_clock::now();
  auto ok = http_call((*server)->port(), "GET", "/after");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "GET /after ?  []");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s); // loose: read_timeout is 30 s
  (*server)->stop();
}

TEST(LoopbackHttpServerLimitsTest, AnswersPipelinedRequestsInOrder) {
  auto server = start({}, echo);
  ASSERT_TRUE(server);
  auto socket = connect_loopback((*server)->port());
  ASSERT_TRUE(socket);
  std::string pipelined;
  for (int i = 0; i < 50; ++i)
    pipelined += "POST /p" + std::to_string(i) + " HTTP/1.1\r\nContent-Length: 1\r\n\r\n" +
                 std::to_string(i % 10);
  ASSERT_TRUE(socket->write_all(pipelined, 5s));
  std::string all;
  std::array<char, 4096> piece{};
  while (all.find("POST /p49 ?  [9]") == std::string::npos) {
    auto n = socket->read_some(piece, 10s);
    if (!n)
      break;
    all.append(piece.data(), *n);
  }
  std::size_t at = 0;
  for (int i = 0; i < 50; ++i) {
    at = all.find("POST /p" + std::to_string(i) + " ?  [" + std::to_string(i % 10) + "]", at);
    ASSERT_NE(at, std::string::npos) << i << ": " << all.substr(0, 400);
  }
  (*server)->stop();
}

} // namespace
} // namespace gridlune::platform

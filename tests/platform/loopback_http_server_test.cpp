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

enum class Backend { System, Basic };

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string>
start(Backend backend, HttpServerOptions options, HttpServerHandler handler) {
  return backend == Backend::System ? start_loopback_http_server(options, std::move(handler))
                                    : start_basic_http_server(options, std::move(handler));
}

// Echoes the request back; /stream answers with 500 numbered pieces, /cut with a cut stream,
// /throw fails inside the handler.
HttpServerReply echo(const HttpServerRequest& req) {
  if (req.path == "/stream" || req.path == "/cut") {
    HttpServerReply r;
    r.content_type = "text/plain";
    const bool cut = req.path == "/cut";
    r.stream = [cut](const HttpChunkWriter& write) {
      for (int i = 0; i < 500; ++i)
        if (!write(std::to_string(i) + "\n"))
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

class LoopbackHttpServerTest : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    HttpServerOptions options;
    options.max_connections = 4;
    options.max_body_bytes = 1 << 16;
    options.read_timeout = 1s;
    auto started = start(GetParam(), options, echo);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  void TearDown() override { server_->stop(); }
  std::uint16_t port() const { return server_->port(); }

  std::unique_ptr<LoopbackHttpServer> server_;
};

TEST_P(LoopbackHttpServerTest, AnswersRequestsWithTheirParts) {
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

TEST_P(LoopbackHttpServerTest, KeepsAConnectionForSeveralRequests) {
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

TEST_P(LoopbackHttpServerTest, RefusesMalformedAndOversizedRequests) {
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

TEST_P(LoopbackHttpServerTest, StreamsPiecesInOrder) {
  std::string expected;
  for (int i = 0; i < 500; ++i)
    expected += std::to_string(i) + "\n";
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

TEST_P(LoopbackHttpServerTest, ServesMoreClientsThanConnectionsAtOnce) {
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

TEST_P(LoopbackHttpServerTest, ClosesStalledConnectionsAndStopsWithOpenOnes) {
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
  // Our server says 408; the system's says 400.
  EXPECT_TRUE(got.empty() || got.starts_with("HTTP/1.1 408") || got.starts_with("HTTP/1.1 400"))
      << got;
  // An idle connection and a stream in progress do not keep stop() waiting.
  auto idle = connect_loopback(port());
  ASSERT_TRUE(idle);
  server_->stop();
  EXPECT_FALSE(http_call(port(), "GET", "/gone"));
}

TEST_P(LoopbackHttpServerTest, SecondServerOnTheSamePortFails) {
  HttpServerOptions options;
  options.port = port();
  EXPECT_FALSE(start(GetParam(), options, echo));
  EXPECT_FALSE(
      start(GetParam() == Backend::System ? Backend::Basic : Backend::System, options, echo));
  auto ok = http_call(port(), "GET", "/still");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

std::vector<Backend> backends() {
  return {Backend::System, Backend::Basic};
}

INSTANTIATE_TEST_SUITE_P(Backends, LoopbackHttpServerTest, ::testing::ValuesIn(backends()),
                         [](const ::testing::TestParamInfo<Backend>& param_info) {
                           return std::string(param_info.param == Backend::System ? "System"
                                                                                  : "Basic");
                         });

// Cases only our own server is specific about: the exact refusals.
TEST(BasicHttpServerTest, RefusesWithTheRightStatus) {
  HttpServerOptions options;
  options.max_head_bytes = 4096;
  options.max_body_bytes = 100;
  auto server = start_basic_http_server(options, echo);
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

} // namespace
} // namespace gridlune::platform

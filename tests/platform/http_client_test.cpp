/*
 * Runs http_request against a fake service on this computer and checks both the reply and what the
 * service logged. One fake serves the whole suite and is reset before each test; a test may script
 * its replies, sends a request and then reads the log. The cases cover streamed and paced bodies,
 * size limits, time-outs, stops, redirects and the process-wide gate. Errors carry the stage at
 * which the exchange failed, and their texts are searched for the secrets that the request
 * carried.
 */
#include "gridlune/platform/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <numeric>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "gridlune/platform/md5.hpp"
#include "gridlune/testkit/fake_services.hpp"

namespace gridlune::platform {
namespace {

using namespace std::chrono_literals;
using testkit::FakeRequest;
using testkit::FakeServices;

// Secrets that must never show in an error text.
constexpr std::string_view kAccess = "ACCESS-SECRET-1";
// The signs +, / and = change when encoded, giving REFRESH%2BSECRET%2F2%3D, so a leak could take
// either form.
constexpr std::string_view kRefresh = "REFRESH+SECRET/2=";

TEST(HttpEncoding, QueryValues) {
  struct Case {
    std::string_view text, percent, form;
  };
  // The encoders differ on three characters: a space becomes %20 or +, while ~ and * are each kept
  // by one and escaped by the other. Other text is escaped byte by byte, so two Chinese characters
  // of three UTF-8 bytes each give six escapes.
  const Case cases[] = {
      {"abcXYZ019", "abcXYZ019", "abcXYZ019"},
      {"-._~*", "-._~%2A", "-._%7E*"},
      {"a b+c/d=e&f", "a%20b%2Bc%2Fd%3De%26f", "a+b%2Bc%2Fd%3De%26f"},
      {"车手", "%E8%BD%A6%E6%89%8B", "%E8%BD%A6%E6%89%8B"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.text), c.percent) << c.text;
    EXPECT_EQ(form_encode(c.text), c.form) << c.text;
  }
  // Keys are encoded like values. The pairs join with ? or, when the URL already has a query, with
  // &; an empty list adds no stray ?.
  const std::vector<std::pair<std::string, std::string>> pairs{{"md5", "ab"}, {"user Id", "a b"}};
  EXPECT_EQ(append_query("http://h/p", pairs), "http://h/p?md5=ab&user+Id=a+b");
  EXPECT_EQ(append_query("http://h/p?x=1", pairs, QueryEncoding::Percent),
            "http://h/p?x=1&md5=ab&user%20Id=a%20b");
  EXPECT_EQ(append_query("http://h/p", {}), "http://h/p");
}

// A body handed out in pieces of at most `piece` bytes, optionally failing or ending early.
class PieceReader final : public HttpBodyReader {
public:
  PieceReader(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  // Hands out the next piece and returns 0 once the data is used up. The failure is tested before
  // copying, so it comes at the first read that starts at or past fail_at_. With pieces of 4096
  // bytes, a buffer that holds them and fail_at_ at 100'000, 25 reads succeed and bring pos_ to
  // 102'400; the next one fails.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    if (fail_at_ && pos_ >= *fail_at_)
      return std::unexpected(std::string("disk went away"));
    // Taking the smallest of the three keeps the copy inside both the buffer and the data.
    const std::size_t n = std::min({buffer.size(), piece_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buffer.data());
    pos_ += n;
    return n;
  }
  // Offset from which reads fail; when empty, they do not.
  std::optional<std::size_t> fail_at_;

private:
  std::string data_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

// Makes n bytes that depend on their position, so lost or shifted data changes the checksum. The i
// / 7 term breaks the 256-byte cycle that i * 131 alone would have: the pattern repeats after 896
// bytes, where 896 * 131 leaves 128 modulo 256 and 896 / 7 adds another 128.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

class HttpClient : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto started = FakeServices::start();
    // A failed ASSERT only leaves this function, with fake_ still null; SetUp checks the pointer
    // again so that the tests fail instead of using it.
    ASSERT_TRUE(started) << started.error();
    fake_ = std::move(*started);
  }
  // This resets the pointer and so destroys the service. The reset through the arrow in SetUp is
  // the service's own and keeps it running.
  static void TearDownTestSuite() { fake_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(fake_);
    // Tests that count logged requests or script replies rely on starting without those of the
    // test before.
    ASSERT_TRUE(fake_->reset());
  }

  std::vector<FakeRequest> requests() {
    auto r = fake_->requests();
    // ASSERT cannot be used in a function that returns a value, so a failed fetch is recorded here
    // and an empty list returned.
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<FakeRequest>{};
  }

  // A request to the hub that carries both secrets, as the uploads and the refresh do.
  HttpRequest secret_request(std::string_view path) const {
    // The refresh token travels in the query and the access token in a header, so an error text
    // that quotes either the URL or the headers would be noticed. The credentials flag puts the
    // request under the rule that limits where secrets may go.
    HttpRequest req;
    req.method = "POST";
    const std::vector<std::pair<std::string, std::string>> q{
        {"refresh_token", std::string(kRefresh)}};
    req.url = append_query(fake_->hub_base() + std::string(path), q, QueryEncoding::Percent);
    req.headers = {{"Authorization", "Bearer " + std::string(kAccess)}};
    req.carries_credentials = true;
    return req;
  }

  // "SECRET" occurs in both tokens and is unchanged by encoding, so it finds either of them in any
  // form. The parameter's name reveals a quoted URL even if its value were masked.
  static void expect_no_secret(const HttpError& e) {
    EXPECT_EQ(e.text.find(kAccess), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("SECRET"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("refresh_token"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find(percent_encode(kRefresh)), std::string::npos) << e.text;
  }

  static inline std::unique_ptr<FakeServices> fake_;
};

TEST_F(HttpClient, StreamedBodyGoesWithContentLengthHeadersAsSetAndProgress) {
  const std::string body = pattern(600 * 1024);
  // The reader offers at most 64 KiB at a time, so the 600 KiB body takes at least ten reads: nine
  // full pieces and one of 24 KiB.
  PieceReader reader(body, 64 * 1024);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  HttpRequest req;
  req.method = "POST";
  const std::vector<std::pair<std::string, std::string>> q{{"md5", md5_hex(body)},
                                                           {"userId", "u 1"}};
  req.url = append_query(fake_->hub_base() + "/file/ibt", q);
  req.headers = {{"Authorization", "Bearer " + std::string(kAccess)},
                 {"Content-Type", "application/octet-stream"}};
  req.reader = &reader;
  req.body_length = body.size();
  req.progress = [&](std::uint64_t sent, std::uint64_t total) {
    reports.emplace_back(sent, total);
  };

  const auto res = http_request(req);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"success\":true,\"code\":0,\"message\":\"ok\",\"data\":{\"key\":\"ibt/" +
                           md5_hex(body) + "\"}}");
  EXPECT_EQ(res->header("content-type"), "application/json");

  const auto got = requests();
  ASSERT_EQ(got.size(), 1u);
  const FakeRequest& r = got[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/file/ibt");
  // The log keeps the query as it was sent, so the space shows as +, the default form encoding.
  const std::vector<std::pair<std::string, std::string>> sent_query{{"md5", md5_hex(body)},
                                                                    {"userId", "u+1"}};
  EXPECT_EQ(r.query, sent_query);
  EXPECT_EQ(r.body_size, body.size());
  EXPECT_EQ(r.body_md5, md5_hex(body));
  // The fake logs a digest in place of the credential, so the expected value is put through the
  // same digest.
  EXPECT_EQ(r.header("Authorization"),
            testkit::fake_secret_digest("Bearer " + std::string(kAccess)));
  EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
  // The length is known beforehand, so the body must not be sent chunked. An Expect header would
  // ask the server's consent before the body.
  EXPECT_FALSE(r.header("Transfer-Encoding"));
  EXPECT_FALSE(r.header("Expect"));

  ASSERT_FALSE(reports.empty());
  const std::pair<std::uint64_t, std::uint64_t> last{body.size(), body.size()};
  EXPECT_EQ(reports.back(), last);
  // Each report must exceed the one before, so progress neither repeats nor runs back, and the
  // last one equals the full length.
  for (std::size_t i = 1; i < reports.size(); ++i)
    EXPECT_LT(reports[i - 1].first, reports[i].first);
}

TEST_F(HttpClient, PostWithoutBodySendsLengthZeroAndNoContentType) {
  HttpRequest req;
  req.method = "POST";
  req.url = fake_->api_base() + "/login/refresh?refresh_token=abc";
  const auto res = http_request(req);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 200);
  const auto got = requests();
  ASSERT_EQ(got.size(), 1u);
  // A POST without a body still has to state its length; leaving the header out is not the same as
  // sending 0.
  EXPECT_EQ(got[0].header("Content-Length"), "0");
  EXPECT_FALSE(got[0].header("Content-Type"));
  EXPECT_EQ(got[0].query_value("refresh_token"), testkit::fake_secret_digest("abc"));
}

TEST_F(HttpClient, RateLimitPacesTheBody) {
  constexpr std::uint64_t kRate = 200'000;
  const std::string body = pattern(400'000); // two seconds' worth
  HttpRequest req;
  req.method = "POST";
  req.url = fake_->hub_base() + "/__fake/sink";
  req.body = body;
  req.rate_limit = kRate;
  const auto start = std::chrono::steady_clock::now();
  const auto res = http_request(req);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->body, "{\"received\":400000}");
  // 400'000 bytes at 200'000 per second take 2 s. The accepted range is 1.9 s to 2.5 s, so a large
  // unpaced burst at the start fails the test as surely as pacing that is too slow.
  EXPECT_GE(took.count(), 2.0 * 0.95);
  EXPECT_LE(took.count(), 2.0 * 1.10 + 0.3);
}

TEST_F(HttpClient, ReplyStatusesComeBackAsTheyAre) {
  // The first entry serves one request and then gives way to the second, so two identical requests
  // get 503 and then 401. Both count as replies, not errors: http_request reports an error only
  // when the exchange itself fails.
  ASSERT_TRUE(fake_->script(
      R"([{"path":"/file/irm/part","status":503,"body":"<html>busy</html>","contentType":"text/html","times":1},
                                {"path":"/file/irm/part","status":401,"json":{"success":false}}])"));
  HttpRequest req = secret_request("/file/irm/part");
  auto res = http_request(req);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->body, "<html>busy</html>");
  res = http_request(req);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, "{\"success\":false}");
}

TEST_F(HttpClient, FailuresNameTheirStageAndCarryNoSecret) {
  struct Case {
    const char* name;
    const char* scenario; // null: none
    std::chrono::milliseconds total;
    std::uint64_t max_response;
    HttpError::Stage stage;
    bool timed_out;
  };
  // Without reply headers the failure belongs to the Request stage, as when the 600 ms run out
  // during a delay of 5 s. Once the headers are in, it belongs to ReadBody, as with the dropped
  // connection and with 2 MiB sent against a limit of 1 MiB.
  const Case cases[] = {
      {"delay past the time-out", R"({"path":"/file/ibt","delayMs":5000})", 600ms, 1 << 20,
       HttpError::Stage::Request, true},
      {"dropped after the headers", R"({"path":"/file/ibt","drop":true,"json":{"success":true}})",
       5s, 1 << 20, HttpError::Stage::ReadBody, false},
      {"huge reply", R"({"path":"/file/ibt","bodyBytes":2097152})", 5s, 1 << 20,
       HttpError::Stage::ReadBody, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->reset());
    ASSERT_TRUE(fake_->script(c.scenario));
    HttpRequest req = secret_request("/file/ibt");
    req.total_timeout = c.total;
    req.max_response_bytes = c.max_response;
    const auto start = std::chrono::steady_clock::now();
    const auto res = http_request(req);
    ASSERT_FALSE(res);
    // Four seconds lie below the 5 s delay and the 5 s time-outs, so a client that merely waits
    // for either one fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(res.error().stage, c.stage) << res.error().text;
    EXPECT_EQ(res.error().timed_out, c.timed_out) << res.error().text;
    // The status came with the headers, so a failure while reading the body can still report it.
    if (c.stage == HttpError::Stage::ReadBody) {
      EXPECT_EQ(res.error().status, 200);
    }
    EXPECT_FALSE(res.error().text.empty());
    expect_no_secret(res.error());
  }
}

// A reply is read up to the request's limit and refused beyond it; one that announces a longer
// body is refused before any of its body is read.
TEST_F(HttpClient, ReplyBodiesAreBoundedByTheLimit) {
  constexpr std::uint64_t kLimit = 1 << 20;
  struct Case {
    const char* name;
    std::uint64_t body_bytes;
    bool chunked;
    bool refused;
    bool body_read; // some of the body arrived before the refusal
  };
  // The limit itself is allowed and one byte more is not. A chunked reply announces no length, so
  // the client has to count as it reads and can refuse only after part of the body has arrived.
  const Case cases[] = {
      {"announced, at the limit", kLimit, false, false, true},
      {"announced, one byte over", kLimit + 1, false, true, false},
      {"announced, far over", 100 * kLimit, false, true, false},
      {"chunked, at the limit", kLimit, true, false, true},
      {"chunked, over", 3 * kLimit, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->reset());
    ASSERT_TRUE(fake_->script(R"({"path":"/file/ibt","bodyBytes":)" + std::to_string(c.body_bytes) +
                              (c.chunked ? R"(,"chunked":true})" : "}")));
    HttpRequest req = secret_request("/file/ibt");
    req.max_response_bytes = kLimit;
    std::uint64_t received = 0;
    // Adds up the body bytes reported to the caller, which shows whether anything was read before
    // a refusal.
    req.receive_progress = [&](std::size_t chunk, const HttpResponse&) { received += chunk; };
    const auto res = http_request(req);
    if (!c.refused) {
      ASSERT_TRUE(res) << res.error().text;
      EXPECT_EQ(res->body.size(), c.body_bytes);
      continue;
    }
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().stage, HttpError::Stage::ReadBody);
    EXPECT_EQ(res.error().status, 200);
    EXPECT_EQ(res.error().text, "response body exceeds 1048576 bytes");
    // Even when 3 MiB arrive in chunks, the caller is told of no more than the limit.
    EXPECT_LE(received, kLimit);
    if (!c.body_read) {
      EXPECT_EQ(received, 0u);
    }
  }
}

TEST_F(HttpClient, RefusedConnectionFailsTheRequestStage) {
  // The fake's API port after it has gone: nothing listens there any more.
  auto other = FakeServices::start();
  ASSERT_TRUE(other) << other.error();
  // The port is read while the service still runs. A second service is used because stopping the
  // shared one would break the tests that follow.
  const int port = (*other)->api_port();
  (*other)->stop();
  HttpRequest req = secret_request("/x");
  // Replaces only the URL; the header with the access token and the credentials flag stay on the
  // request.
  req.url = "http://127.0.0.1:" + std::to_string(port) +
            "/login/refresh?refresh_token=" + percent_encode(kRefresh);
  const auto res = http_request(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().stage, HttpError::Stage::Request);
  EXPECT_FALSE(res.error().timed_out);
  expect_no_secret(res.error());
}

TEST_F(HttpClient, BodyReaderFaultsFailTheRequest) {
  struct Case {
    const char* name;
    std::size_t data;
    std::uint64_t declared;
    std::optional<std::size_t> fail_at;
    const char* says;
  };
  // The declared length goes out ahead of the body, so a reader that delivers fewer or more bytes
  // cannot be accommodated later. Both mismatches must fail, as must the reader's own error, whose
  // text has to reach the caller.
  const Case cases[] = {
      {"reader error", 300'000, 300'000, 100'000, "disk went away"},
      {"ends early", 1000, 5000, std::nullopt, "ended before its declared length"},
      {"runs long", 5000, 1000, std::nullopt, "longer than its declared length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PieceReader reader(pattern(c.data), 4096);
    reader.fail_at_ = c.fail_at;
    HttpRequest req = secret_request("/file/irm/part");
    req.reader = &reader;
    req.body_length = c.declared;
    const auto res = http_request(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().stage, HttpError::Stage::Request) << res.error().text;
    EXPECT_NE(res.error().text.find(c.says), std::string::npos) << res.error().text;
    expect_no_secret(res.error());
  }
}

// A stop from another thread ends an exchange that would otherwise run to its time-out: a server
// that never answers, and a body paced far slower than the time left.
TEST_F(HttpClient, StopEndsARunningExchangeAsCancelled) {
  struct Case {
    const char* name;
    const char* scenario; // null: none
    std::uint64_t body_bytes;
    std::uint64_t rate;
  };
  // The rows stop the exchange at different points. With 1000 unpaced bytes the stop finds the
  // client waiting for the reply. At 10'000 bytes per second the second body would need 100 s, so
  // the stop at 300 ms falls in the middle of sending.
  const Case cases[] = {
      {"server never answers", R"({"path":"/file/irm/part","delayMs":120000})", 1000, 0},
      {"paced body", nullptr, 1'000'000, 10'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // Under Wine, closing the request handle does not end a synchronous call that waits for
    // the reply: it waits for the server. Only the paced body is stopped there.
    if (c.scenario != nullptr)
      continue;
#endif
    ASSERT_TRUE(fake_->reset());
    if (c.scenario != nullptr) {
      ASSERT_TRUE(fake_->script(c.scenario));
    }
    const std::string body = pattern(c.body_bytes);
    PieceReader reader(body, 4096);
    HttpRequest req = secret_request("/file/irm/part");
    req.reader = &reader;
    req.body_length = body.size();
    req.rate_limit = c.rate;
    // Far longer than the bound checked below, so the time-out cannot be what ends the exchange.
    req.total_timeout = 120s;
    std::stop_source stop;
    req.stop = stop.get_token();
    // The thread refers to the stop source above it and is joined first, at the end of each round.
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto res = http_request(req);
    // Only a hang is caught here: the time-out is far beyond this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ASSERT_FALSE(res);
    // A stop and a time-out are told apart: exactly one of the two flags is set here.
    EXPECT_TRUE(res.error().cancelled) << res.error().text;
    EXPECT_FALSE(res.error().timed_out);
    EXPECT_EQ(res.error().stage, HttpError::Stage::Request);
    EXPECT_NE(res.error().text.find("cancelled"), std::string::npos) << res.error().text;
    expect_no_secret(res.error());
  }
}

TEST_F(HttpClient, StopBeforeTheStartSendsNothing) {
  HttpRequest req = secret_request("/file/irm/part");
  req.body = "abc";
  std::stop_source stop;
  // The token is already stopped when the request begins, so the call must fail without contacting
  // the service.
  stop.request_stop();
  req.stop = stop.get_token();
  const auto res = http_request(req);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().cancelled);
  EXPECT_EQ(res.error().stage, HttpError::Stage::Request);
  // The fake may still log an earlier test's exchange that a stop cut short (its connection is
  // seen closed late); none of what it logged is this request of three bytes.
  for (const auto& r : requests())
    EXPECT_FALSE(r.complete && r.body_size == req.body.size()) << r.path;
}

// A stop that comes once the exchange is over touches nothing of it: the reply stands, and the
// finished request left nothing behind that the stop could reach.
TEST_F(HttpClient, StopAfterTheReplyChangesNothing) {
  std::stop_source stop;
  HttpRequest req;
  req.method = "POST";
  req.url = fake_->hub_base() + "/__fake/sink";
  req.body = "hello";
  req.stop = stop.get_token();
  auto res = http_request(req);
  ASSERT_TRUE(res) << res.error().text;
  // The request still holds the token, but its exchange is over; the reply read below must be the
  // one received before the stop.
  stop.request_stop();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "{\"received\":5}");
  // The same stopped token on a later request still refuses it.
  res = http_request(req);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().cancelled);
}

// The process's gate sees each request's URL before anything is sent; what it refuses fails at
// the Client stage with its text and never reaches the service. Without a gate all goes.
TEST_F(HttpClient, AGateSeesEveryRequestFirstAndMayRefuseIt) {
  std::vector<std::string> seen;
  // The gate applies to the whole process and holds a reference to the local `seen`, so it must be
  // gone before this test ends. Returning a text refuses the request; an empty optional lets it
  // pass.
  set_http_request_gate([&seen](const HttpUrl& url) -> std::optional<std::string> {
    seen.push_back(url.host + " " + url.target);
    if (url.target.starts_with("/__fake/refused"))
      return std::string("refused by the gate");
    return std::nullopt;
  });
  HttpRequest req;
  req.method = "POST";
  req.body = "abc";
  req.url = fake_->hub_base() + "/__fake/refused?x=1";
  auto res = http_request(req);
  // Removed before the first ASSERT: a failed one leaves the test at once, and a gate left behind
  // would write to a destroyed vector on a later test's request.
  set_http_request_gate({});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().stage, HttpError::Stage::Client);
  EXPECT_EQ(res.error().text, "refused by the gate");

  req.url = fake_->hub_base() + "/__fake/sink";
  res = http_request(req); // no gate any more
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->body, "{\"received\":3}");
  // One entry only, as the second request went out with no gate set. The target includes the
  // query, and the host comes without its port.
  EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1 /__fake/refused?x=1"});
  for (const auto& r : requests())
    EXPECT_FALSE(r.path.starts_with("/__fake/refused")) << r.path;
}

TEST_F(HttpClient, CredentialsGoOnlyToHttpsOrLoopback) {
  HttpRequest req = secret_request("/file/ibt");
  // Plain http to a host that is not this computer, the combination that the credentials rule
  // forbids. Names under .invalid are reserved and do not resolve, so the later attempt without
  // credentials reaches no server.
  req.url = "http://hub.example.invalid/file/ibt?refresh_token=" + percent_encode(kRefresh);
  auto res = http_request(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().stage, HttpError::Stage::Client);
  EXPECT_EQ(res.error().text, "credentials are only sent over https or to this computer");
  // The same without credentials is attempted (and fails to resolve, later).
  req.headers.clear();
  req.carries_credentials = false;
  // Bounds the time that the attempt to resolve the name may take.
  req.total_timeout = 3s;
  res = http_request(req);
  ASSERT_FALSE(res);
  // Any stage but Client shows that the request got past the credentials check and failed later.
  EXPECT_NE(res.error().stage, HttpError::Stage::Client);
  expect_no_secret(res.error());
  // A malformed URL is refused without quoting it.
  req.url = "https://user:" + std::string(kAccess) + "@x.invalid/";
  res = http_request(req);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().stage, HttpError::Stage::Client);
  expect_no_secret(res.error());
}

TEST_F(HttpClient, RedirectsAreFollowedForGetOnly) {
  // The location is a path without a host, so the client has to resolve it against the URL it
  // requested.
  ASSERT_TRUE(fake_->script(
      R"({"path":"/old","status":302,"location":"/file/pc-client/manifest?channel=stable"})"));
  HttpRequest get;
  get.url = fake_->hub_base() + "/old";
  auto res = http_request(get);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 204);
  HttpRequest post = get;
  post.method = "POST";
  res = http_request(post);
  ASSERT_TRUE(res) << res.error().text;
  // The same redirect comes back to a POST as its reply; the method must not change and the
  // request must not be repeated elsewhere.
  EXPECT_EQ(res->status, 302);
  const auto got = requests();
  // Two from the followed GET, the old path and then the new one, and a single one from the POST.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].path, "/file/pc-client/manifest");
  EXPECT_EQ(got[2].method, "POST");

  // A caller that checks each hop itself gets the redirect as the reply.
  HttpRequest held = get;
  held.follow_redirects = false;
  res = http_request(held);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header("Location"), "/file/pc-client/manifest?channel=stable");
  // Just one more than before, so the redirect was not followed.
  EXPECT_EQ(requests().size(), 4u);
}

#ifndef _WIN32
TEST_F(HttpClient, LoopbackNeverGoesThroughAProxy) {
  // A proxy that does not exist: any use of it would fail the request.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  HttpRequest req;
  req.url = fake_->hub_base() + "/file/pc-client/manifest";
  // Swaps the nine characters of the address for the name, so the rule has to recognise loopback
  // by name and not only by number.
  req.url.replace(req.url.find("127.0.0.1"), 9, "localhost");
  const auto res = http_request(req);
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  // Checked after the variables are removed, since a failed ASSERT would leave them set for the
  // rest of the process.
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 204);
}
#endif

} // namespace
} // namespace gridlune::platform

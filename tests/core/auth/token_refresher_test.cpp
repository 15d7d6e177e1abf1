/*
 * Exercises token refreshing end to end: a refresher works on a session stored under the test's
 * own root and sends its requests to a local fake of the API service. A test usually stores a
 * session, scripts the fake's reply, calls `refresh_tokens` or `ensure_fresh_session`, then
 * compares the result, the stored session and the number of refresh requests. The fake is shared
 * by a whole suite, so it is reset before each test, and a script must be in place before the call
 * it answers. Time comes from a counter that moves only when a test adds to it, so expiry, gate
 * and back-off are checked to the millisecond without waiting.
 */
#include "gridlune/core/auth/token_refresher.hpp"

#include <atomic>
#include <thread>

#include "auth_fixture.hpp"
#include "gridlune/core/auth/session_store.hpp"
#include "gridlune/core/config/config_store.hpp"
#include "gridlune/platform/http_client.hpp"
#include "gridlune/testkit/fake_services.hpp"

namespace gridlune::core::auth::test {
namespace {

using namespace std::chrono_literals;
using records::SessionModel;
using testkit::FakeServices;

// The claim counts only as a JSON integer that fits a signed 64-bit value. The table tries both
// sides of that limit: 9223372036854775807 is read, and one more gives no value rather than a
// wrapped or rounded one.
TEST(JwtExp, ReadsTheExpiryClaimOfThePayload) {
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::int64_t> exp;
  };
  // The payload is what follows the first dot, so two segments are enough, while a token without a
  // dot has none. Padding is accepted, but `+` and `/` are not part of the base64url alphabet and
  // make the token unreadable. Text after the JSON object also voids the claim, even though the
  // object alone would parse.
  const Case cases[] = {
      {"plain", jwt(1'900'000'000), 1'900'000'000},
      {"negative", jwt(-5), -5},
      {"padded payload", jwt_with_payload(R"({"exp":1})", true), 1},
      {"two segments", "x." + b64url(R"({"exp":7})"), 7},
      {"largest", jwt(9'223'372'036'854'775'807), 9'223'372'036'854'775'807},
      {"too large", jwt_with_payload(R"({"exp":9223372036854775808})"), std::nullopt},
      {"fraction", jwt_with_payload(R"({"exp":1.5})"), std::nullopt},
      {"text", jwt_with_payload(R"({"exp":"1900000000"})"), std::nullopt},
      {"missing", jwt_with_payload(R"({"sub":"u"})"), std::nullopt},
      {"not an object", jwt_with_payload("[1,2]"), std::nullopt},
      {"not JSON", jwt_with_payload("exp=5"), std::nullopt},
      {"trailing text", jwt_with_payload(R"({"exp":5} x)"), std::nullopt},
      {"no dot", b64url(R"({"exp":5})"), std::nullopt},
      {"standard alphabet", "a." + std::string("eyJleHAiOjV9+/") + ".c", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jwt_exp(c.token), c.exp) << c.name;
}

// A refresher over its own root with a clock the test moves, refreshing at the fake.
class Refresher : public SessionTest {
protected:
  // A failed assertion here leaves `fake_` null, and the check in `SetUp` then fails each test
  // before it can dereference it.
  static void SetUpTestSuite() {
    auto started = FakeServices::start();
    ASSERT_TRUE(started) << started.error();
    fake_ = std::move(*started);
  }
  static void TearDownTestSuite() { fake_.reset(); }

  // The reset drops the scripts and the request log of the previous test; without it the request
  // counts would carry over.
  void SetUp() override {
    ASSERT_TRUE(fake_);
    ASSERT_TRUE(fake_->reset());
    use_biz_server(fake_->api_base());
  }

  // The address is pasted into the JSON unescaped, so it must hold no quote or backslash. A
  // refresher that already exists follows the change, because the address is read when it
  // refreshes.
  void use_biz_server(const std::string& url) {
    put(root() / "config.json", "{\"bizServer\":\"" + url + "\"}");
  }

  // The clock is a callback into the fixture, so moving `now_ms_` also moves time for a refresher
  // made earlier, and the refresher must not outlive the test object.
  TokenRefresher make(TokenRefresher::Timeouts timeouts = {}) {
    return TokenRefresher(
        paths_, [this] { return now_ms_.load(); }, timeouts);
  }

  // Expiry claims are in whole seconds, so the milliseconds are cut off. A token made for 301 s is
  // therefore really good for 300.001 to 301 s, still above the five-minute limit, and one made
  // for 300 s never exceeds it.
  std::int64_t now_secs() const { return static_cast<std::int64_t>(now_ms_.load() / 1000); }

  // If the log can't be read, the test is marked as failed and the count is 0.
  std::size_t refresh_requests() {
    auto got = fake_->requests();
    EXPECT_TRUE(got) << got.error();
    std::size_t n = 0;
    for (const auto& r : got.value_or(std::vector<testkit::FakeRequest>{}))
      n += r.path == "/login/refresh" ? 1 : 0;
    return n;
  }

  // A stored session whose access token expires `left` seconds from now.
  SessionModel store_expiring(std::int64_t left, std::string refresh = "rt-stored-1") {
    // The expiry is fixed from the clock at this moment, so later steps of `now_ms_` use up the
    // token's remaining time. `secret` notes each token and passes it through, which lets
    // `no_secret` look for it in messages.
    const auto s = session(secret(jwt(now_secs() + left)), secret(std::move(refresh)));
    store_session(paths_, s);
    return s;
  }

  // Remembers the tokens of a session the refresher handed out, so no log may show them.
  void remember(const SessionModel& s) {
    secret(s.access_token);
    secret(s.refresh_token);
  }

  // Starts at the real time but stands still afterwards: a reply that the fake delays by 300 ms
  // takes no time by this clock. It is atomic because the threads calling the refresher read it
  // too.
  std::atomic<std::uint64_t> now_ms_{
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count())};
  // The suite derived from this fixture uses the same pointer. Suites run one after another, so
  // each fills it at its start and clears it at its end.
  static inline std::unique_ptr<FakeServices> fake_;
};

TEST_F(Refresher, TokensGoodForMoreThanFiveMinutesAreHandedOutAsTheyAre) {
  auto r = make();
  const auto fresh = store_expiring(301);
  auto got = r.ensure_fresh_session();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, fresh);
  EXPECT_EQ(refresh_requests(), 0u);

  // Exactly 300 s left already counts as stale: the token must be good for more than five minutes.
  const auto stale = store_expiring(300);
  got = r.ensure_fresh_session();
  ASSERT_TRUE(got) << got.error().message;
  remember(*got);
  EXPECT_NE(got->access_token, stale.access_token);
  EXPECT_EQ(refresh_requests(), 1u);
  // The new session is on disk by the time the caller gets it.
  EXPECT_EQ(load_session(paths_), *got);
  // The reply's user replaced the stored one.
  ASSERT_TRUE(got->user);
  EXPECT_EQ(got->user->user_id, "u-1");
}

TEST_F(Refresher, TokensWithoutAReadableExpiryAreRefreshed) {
  auto r = make();
  for (const std::string& token :
       {std::string("opaque-token-no-dot"), jwt_with_payload(R"({"exp":"soon"})")}) {
    // Empties the request log, so that the count of one below holds for each round on its own.
    ASSERT_TRUE(fake_->reset());
    now_ms_ += kRefreshGateMs; // past the gate of the previous round
    store_session(paths_, session(secret(token), secret("rt-opaque")));
    auto got = r.ensure_fresh_session();
    ASSERT_TRUE(got) << got.error().message;
    remember(*got);
    EXPECT_EQ(refresh_requests(), 1u) << token;
  }
}

// Each of these failures is final: retrying can't help until the user logs in again. They are
// found before anything is sent.
TEST_F(Refresher, WithoutASessionOrTokenNothingIsRequested) {
  auto r = make();
  EXPECT_EQ(r.ensure_fresh_session().error(), (RefreshError{"未登录（本地无会话）", false}));
  EXPECT_EQ(r.refresh_tokens(std::nullopt).error(),
            (RefreshError{"未登录（本地无会话），无法刷新 token", false}));
  store_session(paths_, session("", "rt-x"));
  EXPECT_EQ(r.ensure_fresh_session().error(),
            (RefreshError{"未登录（本地会话无 access token）", false}));
  // The access token ran out 10 s ago, so a refresh is due and the empty refresh token is what
  // stops it.
  store_session(paths_, session(jwt(now_secs() - 10), ""));
  EXPECT_EQ(r.ensure_fresh_session().error(),
            (RefreshError{"缺少 refresh token，无法刷新（请重新登录）", false}));
  EXPECT_EQ(refresh_requests(), 0u);
}

TEST_F(Refresher, AStaleTokenThatIsNoLongerStoredMeansSomeoneRefreshedAlready) {
  auto r = make();
  const auto stored = store_expiring(-100); // expired, but not the one the caller saw
  auto got = r.refresh_tokens("some-older-token");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, stored);
  EXPECT_EQ(refresh_requests(), 0u);

  // The same stale token twice: one refresh, then the new session at once.
  const std::string seen = stored.access_token;
  // This goes through although the clock has not moved since the call above: handing out the
  // stored session sends nothing and so does not start the gate.
  got = r.refresh_tokens(seen);
  ASSERT_TRUE(got) << got.error().message;
  remember(*got);
  EXPECT_NE(got->access_token, seen);
  // By now the stored token differs from `seen`, which is how the refresher knows that the work is
  // done.
  auto again = r.refresh_tokens(seen);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *got);
  EXPECT_EQ(refresh_requests(), 1u);
}

TEST_F(Refresher, WithoutAStaleTokenTheTenSecondGateHolds) {
  auto r = make();
  store_expiring(-100);
  auto first = r.refresh_tokens(std::nullopt);
  ASSERT_TRUE(first) << first.error().message;
  remember(*first);
  // Storing an expired session again makes a refresh due, so only the gate can hold the next call
  // back. The gate belongs to the refresher and not to the session, so a different refresh token
  // does not open it.
  const auto expired = store_expiring(-100, "rt-2");
  now_ms_ += kRefreshGateMs - 1;
  auto held = r.refresh_tokens(std::nullopt);
  ASSERT_TRUE(held);
  // A caller held by the gate gets the stored session as a success, even though it has expired.
  EXPECT_EQ(*held, expired);
  EXPECT_EQ(refresh_requests(), 1u);
  // A rejected token skips the expiry check but not the gate.
  held = r.refresh_tokens(expired.access_token);
  EXPECT_EQ(refresh_requests(), 1u);
  // Completes the gate's full length since the first refresh; the wait is over at exactly that
  // point, not one millisecond later.
  now_ms_ += 1;
  auto second = r.refresh_tokens(std::nullopt);
  ASSERT_TRUE(second) << second.error().message;
  remember(*second);
  EXPECT_EQ(refresh_requests(), 2u);
}

TEST_F(Refresher, AStaleTokenIsRefreshedWhateverItsClaimSays) {
  auto r = make();
  // Good for an hour by its own claim, so only the caller's report that it was rejected can cause
  // the refresh.
  const auto stored = store_expiring(3600);
  auto got = r.refresh_tokens(stored.access_token);
  ASSERT_TRUE(got) << got.error().message;
  remember(*got);
  EXPECT_EQ(refresh_requests(), 1u);
  // Without a stale token a fresh one is handed back as it is.
  now_ms_ += kRefreshGateMs;
  const auto fresh = *load_session(paths_);
  EXPECT_EQ(r.refresh_tokens(std::nullopt), fresh);
  EXPECT_EQ(refresh_requests(), 1u);
}

// Shutting down ends a refresh that the API sits on; nothing stored changes, and later
// refreshes fail at once without a request.
TEST_F(Refresher, StopEndsARefreshInProgressAndRefusesLaterOnes) {
#ifdef _WIN32
  // Under Wine, closing the request handle does not end a synchronous call that waits for the
  // reply (it waits for the server); the paced-body case of the HTTP client test covers Windows.
  GTEST_SKIP() << "a stalled reply is not ended by closing the handle under Wine";
#endif
  // The time-out is raised to two minutes so that it can't end the call before `stop` does.
  TokenRefresher::Timeouts timeouts;
  timeouts.total = std::chrono::seconds(120);
  auto r = make(timeouts);
  const auto stored = store_expiring(3600);
  ASSERT_TRUE(fake_->script(R"({"path":"/login/refresh","delayMs":120000})"));
  // Declared before the thread that writes to it. If an assertion below leaves the test early, the
  // `jthread` joins in its destructor while `got` and `r` still exist.
  std::expected<SessionModel, RefreshError> got;
  std::jthread caller([&] { got = r.refresh_tokens(stored.access_token); });
  // Waits until the fake has logged the request, so that `stop` meets a refresh in flight and not
  // one that has yet to begin. The deadline keeps a lost request from looping forever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (refresh_requests() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(refresh_requests(), 1u);
  const auto start = std::chrono::steady_clock::now();
  r.stop();
  // The join must come before `got` is read, as the other thread writes it without a lock.
  caller.join();
  // Only a hang is caught here: the request's own time-out is two minutes away.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), (RefreshError{std::string(kRefreshStopped), true}));
  EXPECT_EQ(load_session(paths_), stored);
  EXPECT_EQ(r.refresh_tokens(stored.access_token).error().message, kRefreshStopped);
  EXPECT_EQ(refresh_requests(), 1u);
}

TEST_F(Refresher, TheRefreshTokenIsPercentEncodedInTheQuery) {
  auto r = make();
  // Mixes characters that must be escaped with the four marks that stay as they are. A space
  // becomes `%20` and not `+`, and `é` becomes two escapes because it is two bytes in UTF-8.
  store_expiring(-1, "a+b/c=d ~-._é");
  auto got = r.refresh_tokens(std::nullopt);
  ASSERT_TRUE(got) << got.error().message;
  remember(*got);
  auto log = fake_->requests();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  const auto& req = (*log)[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Content-Length"), "0");
  EXPECT_FALSE(req.header("Authorization"));
  // The fake logs a digest in place of the token. The expected digest is taken over the escaped
  // text, so this checks the encoding itself and not just the decoded value.
  EXPECT_EQ(req.query_value("refresh_token"),
            testkit::fake_secret_digest("a%2Bb%2Fc%3Dd%20~-._%C3%A9"));
}

struct ReplyCase {
  const char* name;
  std::string scenario; // the fake's reply to /login/refresh
  // When true, the message and `retryable` fields are not looked at.
  bool ok;
  // The whole message; only its start when `message_ends` is given or when it ends in ": "
  // (the client's own text follows).
  std::string message_starts;
  std::string message_ends;
  bool retryable;
  // Without this, a failing case would be printed with all its fields or raw bytes instead of its
  // name.
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class RefresherReply : public Refresher, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(RefresherReply, IsJudgedByItsEnvelopeAndChangesNothingOnFailure) {
  const ReplyCase& c = GetParam();
  secret("NEW-ACCESS-SECRET");
  secret("NEW-REFRESH-SECRET");
  // Both limits lie below the 4000 ms delay of the slowest case, so that case ends in a time-out.
  auto r = make({std::chrono::milliseconds(2000), std::chrono::milliseconds(1500)});
  const auto before = store_expiring(-1, "rt-before");
  // Compared as bytes, since loading the session could hide a change in parts of the file that the
  // model does not hold.
  const std::string bytes_before = slurp(file());
  ASSERT_TRUE(fake_->script(c.scenario));

  const auto got = r.refresh_tokens(before.access_token);
  if (c.ok) {
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(load_session(paths_), *got);
    return;
  }
  ASSERT_FALSE(got);
  const std::string& m = got.error().message;
  no_secret(m);
  // An exact comparison is used only where the whole text is known. Otherwise an empty
  // `message_ends` matches any ending, so such a case checks the start alone.
  if (c.message_ends.empty() && !c.message_starts.ends_with(": ")) {
    EXPECT_EQ(m, c.message_starts);
  } else {
    EXPECT_TRUE(m.starts_with(c.message_starts)) << m;
    EXPECT_TRUE(m.ends_with(c.message_ends)) << m;
  }
  EXPECT_EQ(got.error().retryable, c.retryable);
  EXPECT_EQ(slurp(file()), bytes_before);
  EXPECT_FALSE(fs::exists(root() / "session.json.bad"));
}

const std::string kFull =
    R"({"success":true,"message":"ok","data":{"accessToken":"NEW-ACCESS-SECRET","refreshToken":"NEW-REFRESH-SECRET","user":{"userId":"u-9","irId":1,"bindStatus":0,"memberType":0,"status":0}}})";

// The envelope outranks the HTTP status: a full success with status 500 is accepted, and `success:
// false` is final whatever the status. A reply that is no envelope, or lacks usable data, is
// retryable, even with a 401. Quoted bodies stop at 200 characters: of 150 `x` and 100 `y`, all
// the `x` and 50 `y` remain. The 2,000,000-byte reply exceeds the limit of 1,048,576 and is
// refused, and a token found where the data object belongs is shown as `***`.
INSTANTIATE_TEST_SUITE_P(
    Replies, RefresherReply,
    ::testing::Values(
        ReplyCase{"Success", R"({"path":"/login/refresh","json":)" + kFull + "}", true, "", "",
                  false},
        ReplyCase{"SuccessWithStatus500",
                  R"({"path":"/login/refresh","status":500,"json":)" + kFull + "}", true, "", "",
                  false},
        ReplyCase{"BusinessError",
                  R"({"path":"/login/refresh","json":{"success":false,"message":"令牌\"过期\""}})",
                  false, "刷新 token 业务失败: Some(\"令牌\\\"过期\\\"\") (http 200 OK)", "",
                  false},
        ReplyCase{"BusinessErrorWithout401Message",
                  R"({"path":"/login/refresh","status":401,"json":{"success":false}})", false,
                  "刷新 token 业务失败: None (http 401 Unauthorized)", "", false},
        ReplyCase{"Unauthorized401NotJson",
                  R"({"path":"/login/refresh","status":401,"body":"Unauthorized"})", false,
                  "刷新响应非标准包装: ", " (http 401 Unauthorized, body: Unauthorized)", true},
        ReplyCase{"BadGatewayHtml",
                  R"({"path":"/login/refresh","status":502,"body":"<html>bad gateway</html>"})",
                  false, "刷新响应非标准包装: ",
                  " (http 502 Bad Gateway, body: <html>bad gateway</html>)", true},
        ReplyCase{"LongBodyCutTo200Characters",
                  R"({"path":"/login/refresh","body":")" + std::string(150, 'x') +
                      std::string(100, 'y') + R"("})",
                  false, "刷新响应非标准包装: ",
                  "body: " + std::string(150, 'x') + std::string(50, 'y') + ")", true},
        ReplyCase{"EmptyAccessToken",
                  R"({"path":"/login/refresh","json":{"success":true,"data":{"accessToken":""}}})",
                  false, "刷新响应缺少 data (http 200 OK)", "", true},
        ReplyCase{"DataNull", R"({"path":"/login/refresh","json":{"success":true,"data":null}})",
                  false, "刷新响应缺少 data (http 200 OK)", "", true},
        ReplyCase{
            "TokensInABrokenReply",
            R"({"path":"/login/refresh","body":)" +
                std::string(
                    R"("{\"success\":true,\"data\":{\"accessToken\":\"NEW-ACCESS-SECRET\",\"refreshToken\":\"NEW-REFRESH-SECRET\"}} trailing")") +
                "}",
            false, "刷新响应非标准包装: ", "", true},
        ReplyCase{"TokenWhereTheDataShouldBe",
                  R"({"path":"/login/refresh","json":{"success":true,"data":")" +
                      jwt_with_payload(R"({"sub":"NEW-ACCESS-SECRET"})") + R"("}})",
                  false,
                  "刷新响应非标准包装: invalid type: string \"***\", expected struct RefreshData",
                  "(http 200 OK, body: {\"data\":\"***\",\"success\":true})", true},
        ReplyCase{"DroppedConnection",
                  R"({"path":"/login/refresh","drop":true,"json":{"success":true}})", false,
                  "读取刷新响应失败: ", "", true},
        ReplyCase{"HugeReply", R"({"path":"/login/refresh","bodyBytes":2000000})", false,
                  "读取刷新响应失败: response body exceeds 1048576 bytes", "", true},
        ReplyCase{"DelayPastTheTimeOut", R"({"path":"/login/refresh","delayMs":4000})", false,
                  "刷新请求失败: ", "", true}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The refresh token must survive here: overwriting it with nothing would leave a session that
// can't be refreshed again.
TEST_F(Refresher, AReplyWithoutRefreshTokenOrUserReplacesOnlyTheAccessToken) {
  auto r = make();
  const auto before = store_expiring(-1, "rt-keep-me");
  ASSERT_TRUE(fake_->script(
      R"({"path":"/login/refresh","json":{"success":true,"data":{"accessToken":"NEW-ACCESS-ONLY"}}})"));
  secret("NEW-ACCESS-ONLY");
  const auto got = r.refresh_tokens(before.access_token);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, session("NEW-ACCESS-ONLY", "rt-keep-me"));
  EXPECT_EQ(load_session(paths_), *got);
}

TEST_F(Refresher, RefreshesGoOnlyToHttpsOrLoopback) {
  auto r = make();
  const auto before = store_expiring(-1);
  // The refresh reads bizServer from config.json, where an address that is neither https nor
  // this computer gives way to the built-in one (the refresh token is never sent there).
  use_biz_server("http://api.example.invalid");
  // Only the configuration is checked for this address. A refresh now would go to the built-in
  // service, outside the test.
  EXPECT_EQ(config::effective_config(paths_).biz_server, config::kDefaultBizServer);
  // A service that is not there: the request fails, retryable, without the token in the text.
  auto other = FakeServices::start();
  ASSERT_TRUE(other) << other.error();
  const std::string gone = (*other)->api_base();
  (*other)->stop();
  use_biz_server(gone);
  auto got = r.refresh_tokens(before.access_token);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("刷新请求失败: ")) << got.error().message;
  EXPECT_TRUE(got.error().retryable);
  no_secret(got.error().message);
  // The suite's own fake saw nothing either, so the failed request was not sent to the address
  // configured earlier.
  EXPECT_EQ(refresh_requests(), 0u);
  EXPECT_EQ(load_session(paths_), before);
}

TEST_F(Refresher, ConcurrentCallersWithTheSameRejectedTokenRefreshOnce) {
  auto r = make();
  const auto before = store_expiring(-1);
  // The delay keeps the first refresh in flight while the other threads arrive. A thread that
  // comes later still passes, because it finds a stored token other than the rejected one. The
  // reply is good for one request only.
  ASSERT_TRUE(
      fake_->script(R"({"path":"/login/refresh","delayMs":300,"times":1,"json":)" + kFull + "}"));
  secret("NEW-ACCESS-SECRET");
  secret("NEW-REFRESH-SECRET");
  // All slots exist before the threads start, so the references stay valid and each thread writes
  // only its own slot.
  std::vector<std::expected<SessionModel, RefreshError>> results(8);
  std::vector<std::thread> threads;
  for (auto& slot : results)
    threads.emplace_back([&r, &slot, &before] { slot = r.refresh_tokens(before.access_token); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(refresh_requests(), 1u);
  for (const auto& got : results) {
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->access_token, "NEW-ACCESS-SECRET");
  }
}

// The API service failing (500, the access token expired): the callers that queue on a refresh
// in flight get its outcome, and nobody asks again before a back-off that grows after each
// failure up to its cap. A success, or a new login, ends it.
TEST_F(Refresher, AFailedRefreshBacksOffForEveryCaller) {
  auto r = make();
  const auto before = store_expiring(-1);
  // With no `times`, this reply serves every later request too, which the back-off loop below
  // relies on.
  ASSERT_TRUE(fake_->script(
      R"({"path":"/login/refresh","status":500,"delayMs":300,"body":"<html>down</html>"})"));
  std::vector<std::expected<SessionModel, RefreshError>> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&r, &results, &before, i] {
      // Both entry points take part. The token has expired, so `ensure_fresh_session` needs a
      // refresh as well, and a thread that arrives after the failure meets the back-off, since the
      // clock stands still.
      results[i] = i % 2 == 0 ? r.refresh_tokens(before.access_token) : r.ensure_fresh_session();
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(refresh_requests(), 1u) << "one request for all eight callers";
  for (const auto& got : results) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), results[0].error()) << "every caller gets the one outcome";
  }
  EXPECT_TRUE(results[0].error().message.starts_with("刷新响应非标准包装: "));
  EXPECT_TRUE(results[0].error().message.ends_with(
      "(http 500 Internal Server Error, body: <html>down</html>)"))
      << results[0].error().message;
  EXPECT_TRUE(results[0].error().retryable);

  // Each further failure doubles the wait: 5 s, 10 s, 20 s, ... at most 120 s.
  std::size_t expected = 1;
  // Doubling 80 s would give 160 s, so the cap of 120 s applies, and it stays there for the
  // repeated entry. The seven rounds bring the count from 1 to 8. The first wait is shorter than
  // the ten-second gate, which shows that a failed refresh does not start the gate.
  for (const std::uint64_t wait :
       {5'000u, 10'000u, 20'000u, 40'000u, 80'000u, 120'000u, 120'000u}) {
    // One millisecond short of the wait both calls fail without a request; the step of 1 below
    // completes it, and the failure that follows starts the next, longer wait.
    now_ms_ += wait - 1;
    EXPECT_FALSE(r.refresh_tokens(before.access_token));
    EXPECT_FALSE(r.ensure_fresh_session());
    EXPECT_EQ(refresh_requests(), expected) << "still waiting " << wait;
    now_ms_ += 1;
    EXPECT_FALSE(r.refresh_tokens(before.access_token));
    EXPECT_EQ(refresh_requests(), ++expected) << "asked again after " << wait;
  }

  // A new login is not held back by the failures of the old one.
  const auto relogged = store_expiring(-1, "rt-new-login");
  // The clock has not moved since the last failure, whose wait is 120 s, yet this request goes out
  // because the stored session is a different one.
  EXPECT_FALSE(r.refresh_tokens(relogged.access_token));
  EXPECT_EQ(refresh_requests(), ++expected);

  // The service is back: after the wait the refresh succeeds, and a later failure starts the
  // back-off from its first step again.
  ASSERT_TRUE(fake_->reset());
  ASSERT_TRUE(fake_->script(R"({"path":"/login/refresh","times":1,"json":)" + kFull + "}"));
  secret("NEW-ACCESS-SECRET");
  secret("NEW-REFRESH-SECRET");
  // Five seconds are enough because the new login's failure was the first of its own series.
  now_ms_ += 5'000;
  const auto ok = r.refresh_tokens(relogged.access_token);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->access_token, "NEW-ACCESS-SECRET");
  ASSERT_TRUE(fake_->script(R"({"path":"/login/refresh","status":500,"body":"down"})"));
  now_ms_ += 10'000; // past the ten-second gate
  EXPECT_FALSE(r.refresh_tokens(ok->access_token));
  // The wait is 5 s again and not 10 s: the success in between cleared the earlier failure.
  now_ms_ += 5'000;
  EXPECT_FALSE(r.refresh_tokens(ok->access_token));
  EXPECT_EQ(refresh_requests(), 3u) << "the success, then a failure and one more after 5 s";
}

TEST_F(Refresher, LogsTheRequestAndTheStatusWithoutTokens) {
  auto r = make();
  store_expiring(-1);
  auto got = r.refresh_tokens(std::nullopt);
  ASSERT_TRUE(got) << got.error().message;
  remember(*got);
  const auto lines = log_.lines();
  // The exact count also shows that a successful refresh logs nothing else. The address in the
  // first line ends at the path, so the query with the refresh token is left out.
  ASSERT_EQ(lines.size(), 3u);
  const std::string target = "[INFO][gridlune_pc_lib::core::auth::refresher] ";
  EXPECT_TRUE(lines[0].ends_with(
      target + "[refresher] 向 API 服务发送刷新请求: " + fake_->api_base() + "/login/refresh"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(target + "[refresher] 刷新响应 HTTP 200 OK")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(target + "会话 token 已刷新（session.json 已更新）")) << lines[2];
}

} // namespace
} // namespace gridlune::core::auth::test

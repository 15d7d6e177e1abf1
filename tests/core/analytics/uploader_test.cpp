/*
 * Drives the uploader loop with a fake clock and a scripted post, so that more than an hour of
 * back-off passes without real waiting. Tests queue events, script the replies, then run the loop
 * until a chosen sleep sets the stop flag. What they check afterwards is the recorded requests
 * with their times, the events still queued and the log lines. Replies and events have to be in
 * place before the run, since the loop blocks the test's thread until it stops.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "analytics_testing.hpp"
#include "gridlune/core/analytics/analytics.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::analytics {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Request times are absolute on the fake clock; tests subtract this to get milliseconds since the
// start.
constexpr std::uint64_t kStart = 1'700'000'000'000;

// An analytics handle over a fresh folder, a fake clock and a scripted hub; the uploader runs on
// the test's own thread and stops once the clock has slept `sleeps` times.
class UploaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    AnalyticsOptions options;
    options.clock = clock_;
    options.post = post_.as_post();
    options.os = "TestOS 1 (64-bit)";
    options.locale = "zh-CN";
    // The base ends in a slash on purpose: the URLs expected below have exactly one slash before
    // "analytics".
    analytics_ = init_analytics(dir_ / "analytics", false, "http://hub.test/", std::move(options));
  }

  // The number in each name follows the queueing order, which lets a test check the order of
  // sending.
  void queue_errors(std::size_t n, std::string prefix = "e") {
    for (std::size_t i = 0; i < n; ++i)
      track_error(*analytics_, prefix + std::to_string(i), "m", "l", "d");
  }

  // The count covers the clock's sleeps since it was made, not since this call. With 1 the loop
  // stops in its first sleep, before any look at the queue; with 2 it gets one look, which sends
  // everything due, and stops in the idle sleep after it.
  void run(std::size_t sleeps) {
    clock_->on_sleep = [this, sleeps] {
      if (clock_->sleeps().size() >= sleeps)
        analytics_->stop = true;
    };
    run_uploader(*analytics_);
  }

  // The event names of each request, in order.
  std::vector<std::vector<std::string>> batches() {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : post_.requests()) {
      auto body = records::parse_value(r.body);
      EXPECT_TRUE(body) << body.error().text();
      std::vector<std::string> names;
      for (const auto& e : body->find("events")->as_array())
        names.push_back(e.find("name")->as_string());
      out.push_back(names);
    }
    return out;
  }

  gridlune::testkit::TempDir dir_{"gridlune-uploader"};
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kStart);
  // Must stay below clock_: members are initialised in declaration order, and this one takes the
  // raw pointer from it. Destruction runs the other way, so the clock outlives it.
  ScriptedPost post_{clock_.get()};
  std::shared_ptr<Analytics> analytics_;
};

// 120 events need three requests, 50 + 50 + 20, all within the one look that run(2) allows.
TEST_F(UploaderTest, SendsDueEventsInBatchesOfFiftyBackToBack) {
  queue_errors(120);
  run(2);

  EXPECT_EQ(clock_->sleeps(), (std::vector<milliseconds>{milliseconds(5000), milliseconds(5000)}))
      << "5 s before the first look, then 5 s once nothing is due";
  const auto requests = post_.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto sizes = batches();
  EXPECT_EQ(sizes[0].size(), 50u);
  EXPECT_EQ(sizes[1].size(), 50u);
  EXPECT_EQ(sizes[2].size(), 20u);
  EXPECT_EQ(sizes[0][0], "e0");
  EXPECT_EQ(sizes[2][19], "e119");
  for (const auto& r : requests) {
    EXPECT_EQ(r.at_ms, kStart + 5000) << "no pause between batches";
    EXPECT_EQ(r.url, "http://hub.test/analytics/events");
  }
  EXPECT_TRUE(analytics_->queue().events().empty());
}

TEST_F(UploaderTest, BatchCarriesTheClientDescription) {
  // The handle was set up with false, so "nightly" in the body shows that a later change reaches
  // the next batch.
  analytics_->set_nightly(true);
  queue_errors(1);
  run(2);
  ASSERT_EQ(post_.requests().size(), 1u);
  auto body = records::parse_value(post_.requests()[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("installId")->as_string(), analytics_->install_id());
  EXPECT_EQ(body->find("client")->as_string(), "pc");
  EXPECT_EQ(body->find("appVersion")->as_string(), "1.0.1");
  EXPECT_EQ(body->find("channel")->as_string(), "nightly");
  EXPECT_EQ(body->find("os")->as_string(), "TestOS 1 (64-bit)");
  EXPECT_EQ(body->find("device")->as_string(), "x86_64");
  EXPECT_EQ(body->find("locale")->as_string(), "zh-CN");
}

struct PacingCase {
  const char* name;
  int status;
  // When each request is made, in ms after the uploader starts.
  std::vector<std::uint64_t> request_at;
  // Says only that the queue ends empty, so it is true for a delivered event as well as for a
  // dropped one.
  bool dropped_at_end;
  std::string last_log; // level and the start of the uploader's last line
  friend void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }
};

// Takes the parameter through WithParamInterface because UploaderTest already brings in
// testing::Test; TestWithParam would add a second copy of that base.
class PacingTable : public UploaderTest, public ::testing::WithParamInterface<PacingCase> {};

// Retries come when the 5 s idle sleeps first pass the event's retry time.
TEST_P(PacingTable, FailedBatchesBackOffOnTheClock) {
  const auto& c = GetParam();
  // One scripted reply answers every attempt of the row.
  post_.reply(c.status, "{}");
  queue_errors(1);
  logging::LogCapture capture;
  // Long enough to see every attempt: 30 s + 5 min + 30 min + 30 min of 5 s sleeps.
  run(2 + (30'000 + 300'000 + 1'800'000 + 1'800'000) / 5000 + 2);

  std::vector<std::uint64_t> at;
  for (const auto& r : post_.requests())
    at.push_back(r.at_ms - kStart);
  EXPECT_EQ(at, c.request_at);
  EXPECT_EQ(analytics_->queue().events().empty(), c.dropped_at_end);

  // Lines are gathered level by level, not in time order. The last one is therefore the latest
  // line of the highest level that logged anything, for example the final WARN when there is no
  // ERROR.
  std::vector<std::string> lines;
  for (const char* level : {"INFO", "WARN", "ERROR"})
    for (const auto& l : logged(capture, level, kAnalyticsTarget))
      lines.push_back(std::string(level) + " " + l);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind(c.last_log, 0), 0u) << lines.back();
}

// The first request comes at 5,000 ms; waits of 30 s, 5 min and 30 min then give 35,000, 335,000
// and 2,135,000. A 503 is dropped after that fourth request, while a 429 stays queued and is tried
// again 30 min later, at 3,935,000. The reply "{}" with 202 has no accepted count, so it is logged
// as 0 but still counts as delivered.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacingTable,
    ::testing::Values(
        PacingCase{"ServerErrorRetriesThreeTimesThenDrops",
                   503,
                   {5'000, 35'000, 335'000, 2'135'000},
                   true,
                   "WARN 埋点上报失败，0 条将退避重试、丢弃 1 条：上报失败（http 503 Service "
                   "Unavailable {}）"},
        PacingCase{
            "RateLimitedKeepsWaitingThirtyMinutes",
            429,
            {5'000, 35'000, 335'000, 2'135'000, 3'935'000},
            false,
            "WARN 埋点上报被限流，1 条留待重试：上报被限流（http 429 Too Many Requests {}）"},
        PacingCase{"RejectedDropsAtOnce",
                   400,
                   {5'000},
                   true,
                   "ERROR 埋点上报被拒绝，丢弃 1 条：上报被拒绝（http 400 Bad Request {}）"},
        PacingCase{"AcceptedIsDelivered",
                   202,
                   {5'000},
                   true,
                   "INFO 埋点上报成功：1 条（服务端受理 0 条）"}),
    [](const auto& tc) { return std::string(tc.param.name); });

// The service reports 3 of 5 accepted, yet all five leave the queue: its count goes into the log
// line and does not cause a resend.
TEST_F(UploaderTest, AcceptedLogsBatchSizeAndServiceCount) {
  post_.reply(202, R"({"success":true,"data":{"accepted":3}})");
  queue_errors(5);
  logging::LogCapture capture;
  run(2);
  EXPECT_EQ(logged(capture, "INFO", kAnalyticsTarget),
            std::vector<std::string>{"埋点上报成功：5 条（服务端受理 3 条）"});
  EXPECT_TRUE(analytics_->queue().events().empty());
}

// The status alone does not decide: a 202 whose body says success false is retried like a server
// error.
TEST_F(UploaderTest, SuccessFalseBacksOffInsteadOfDropping) {
  post_.reply(202, R"({"success":false,"message":"busy"})");
  post_.reply(202, R"({"success":true,"data":{"accepted":1}})");
  queue_errors(1);
  // Nine sleeps make 45 s, enough for the retry due at 35 s, which is the seventh sleep.
  run(2 + 30'000 / 5000 + 1);
  ASSERT_EQ(post_.requests().size(), 2u);
  EXPECT_EQ(post_.requests()[1].at_ms - kStart, 35'000u);
  EXPECT_TRUE(analytics_->queue().events().empty());
}

TEST_F(UploaderTest, NewBaseAddressAppliesFromTheNextBatch) {
  queue_errors(1, "a");
  // Sleep 1 is followed by the request for "a". Sleep 2 changes the address and queues "b", which
  // goes out next, and sleep 3 stops the loop.
  clock_->on_sleep = [this] {
    const auto n = clock_->sleeps().size();
    if (n == 2) {
      set_api_base(*analytics_, "https://other.test//");
      track_error(*analytics_, "b", "m", "l", "d");
    }
    if (n >= 3)
      analytics_->stop = true;
  };
  run_uploader(*analytics_);
  const auto requests = post_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "http://hub.test/analytics/events");
  // Both slashes at the end of the new base are dropped.
  EXPECT_EQ(requests[1].url, "https://other.test/analytics/events");
}

// The stop flag is set inside the first sleep, so the loop has to check it before it looks at the
// queue; the events stay there for a later run.
TEST_F(UploaderTest, StopDuringTheFirstSleepSendsNothing) {
  queue_errors(3);
  run(1);
  EXPECT_TRUE(post_.requests().empty());
  EXPECT_EQ(analytics_->queue().events().size(), 3u);
}

} // namespace
} // namespace gridlune::core::analytics

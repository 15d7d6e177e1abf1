// The uploader over the platform's HTTP client against the fake hub's analytics endpoint.
#include <gtest/gtest.h>

#include <thread>

#include "analytics_testing.hpp"
#include "gridlune/core/analytics/analytics.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/testkit/fake_services.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::analytics {
namespace {

using namespace test;

struct HubRig {
  std::unique_ptr<gridlune::testkit::FakeServices> fake;
  gridlune::testkit::TempDir dir{"gridlune-analytics-hub"};
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<Analytics> analytics;

  explicit HubRig(std::unique_ptr<gridlune::testkit::FakeServices> f) : fake(std::move(f)) {
    AnalyticsOptions options;
    options.clock = clock;
    options.os = "TestOS 1 (64-bit)";
    options.locale = "zh-CN";
    // No post given: the platform's HTTP client.
    analytics = init_analytics(dir / "analytics", false, fake->hub_base(), std::move(options));
  }

  // One pass of the uploader: the first look after 5 s, then it stops.
  void pass() {
    analytics->stop = false;
    const std::size_t before = clock->sleeps().size();
    clock->on_sleep = [this, before] {
      if (clock->sleeps().size() >= before + 2)
        analytics->stop = true;
    };
    run_uploader(*analytics);
  }
};

TEST(AnalyticsHub, BatchesReachTheHubAndLeaveTheQueue) {
  auto fake = gridlune::testkit::FakeServices::start();
  ASSERT_TRUE(fake) << fake.error();
  HubRig rig(std::move(*fake));
  for (int i = 0; i < 3; ++i)
    track_error(*rig.analytics, "e" + std::to_string(i), "m", "l", "d");
  rig.pass();

  auto log = rig.fake->requests();
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log->size(), 1u);
  const auto& r = (*log)[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/analytics/events");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_FALSE(r.header("Authorization")) << "analytics carry no login token";
  EXPECT_GT(r.body_size, 0u);
  EXPECT_TRUE(rig.analytics->queue().events().empty());
}

TEST(AnalyticsHub, RefusedOrFailedBatchesStayQueued) {
  auto fake = gridlune::testkit::FakeServices::start();
  ASSERT_TRUE(fake) << fake.error();
  HubRig rig(std::move(*fake));
  struct Case {
    const char* scenario;
  };
  const Case cases[] = {
      {R"({"path":"/analytics/events","status":503,"body":"busy","times":1})"},
      {R"({"path":"/analytics/events","status":202,"times":1,)"
       R"("json":{"success":false,"message":"later"}})"},
      {R"({"path":"/analytics/events","status":429,"body":"slow down","times":1})"},
      {R"({"path":"/analytics/events","drop":true,"body":"x","times":1})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(rig.fake->reset());
    track_error(*rig.analytics, "kept", "m", "l", "d");
    ASSERT_TRUE(rig.fake->script(c.scenario));
    rig.pass();
    auto log = rig.fake->requests();
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->size(), 1u) << c.scenario;
    const auto events = rig.analytics->queue().events();
    ASSERT_EQ(events.size(), 1u) << c.scenario;
    EXPECT_EQ(events[0].name, "kept");
    // Clear it for the next case: it is due after its back-off and the hub takes it.
    rig.clock->advance(24ull * 3600 * 1000);
    rig.pass();
    EXPECT_TRUE(rig.analytics->queue().events().empty()) << c.scenario;
  }
}

// The exit ends a send that the hub sits on; the batch goes back to the queue (and its file)
// as it was, not counted as a failed send, and goes out with the next run.
TEST(AnalyticsHub, ExitEndsAStalledSendAndKeepsTheBatch) {
#ifdef _WIN32
  // Under Wine, closing the request handle does not end a synchronous call that waits for the
  // reply (it waits for the server); the paced-body case of the HTTP client test covers Windows.
  GTEST_SKIP() << "a stalled reply is not ended by closing the handle under Wine";
#endif
  auto fake = gridlune::testkit::FakeServices::start();
  ASSERT_TRUE(fake) << fake.error();
  HubRig rig(std::move(*fake));
  track_error(*rig.analytics, "a", "m", "l", "d");
  track_error(*rig.analytics, "b", "m", "l", "d");
  const auto before = rig.analytics->queue().events();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_TRUE(rig.fake->script(R"({"path":"/analytics/events","delayMs":120000})"));
  std::jthread uploader([&] { run_uploader(*rig.analytics); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rig.fake->requests().value_or(std::vector<gridlune::testkit::FakeRequest>{}).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(rig.analytics->queue().events().empty()) << "the batch is on its way";
  const auto start = std::chrono::steady_clock::now();
  shutdown_analytics(*rig.analytics);
  uploader.join();
  // Only a hang is caught here: the send's own time-out is 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const auto after = rig.analytics->queue().events();
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].next_retry_ms, before[i].next_retry_ms);
    EXPECT_EQ(rig.analytics->queue().attempts(after[i].id), 0u);
  }
  const auto reloaded = load_queue(rig.dir / "analytics");
  EXPECT_EQ(reloaded->events().size(), 2u) << "the queue file holds the batch again";
}

} // namespace
} // namespace gridlune::core::analytics

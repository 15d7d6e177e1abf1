// Segment uploads over the system's HTTP client to the fake hub: what arrives, the refresh after
// HTTP 401 through the real token refresher and the fake API, and failures the hub answers.
#include <gtest/gtest.h>

#include "gridlune/core/auth/session_store.hpp"
#include "gridlune/core/auth/token_refresher.hpp"
#include "gridlune/platform/base64.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/testkit/fake_services.hpp"
#include "irm_fixture.hpp"

namespace gridlune::core::irm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::UploaderRig;
using testkit::FakeRequest;
using testkit::FakeServices;

// A token in the JWT shape, good for an hour.
std::string good_token(const std::string& tag) {
  const auto b64 = [](std::string_view t) {
    return platform::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()),
        platform::Base64Alphabet::UrlSafe, false);
  };
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() +
                   3600;
  return b64(R"({"alg":"HS256"})") + "." +
         b64(R"({"sub":")" + tag + R"(","exp":)" + std::to_string(exp) + "}") + ".sig";
}

struct HubTest : ::testing::Test {
  UploaderRig rig;
  std::unique_ptr<FakeServices> fake;
  std::string token = good_token("first");

  void SetUp() override {
    auto started = FakeServices::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    fake = std::move(*started);
    // The session and the API the refresher goes to.
    test::put(rig.root / "config.json", R"({"bizServer":")" + fake->api_base() + R"("})");
    auth::store_session(paths::AppPaths(rig.root),
                        records::SessionModel{token, "rt-0", std::nullopt});
    auto s = rig.services();
    s.transport = uploads::system_hub_transport();
    s.hub_base_url = fake->hub_base();
    s.clock = platform::shared_system_clock();
    s.tokens = uploads::refresher_tokens(
        std::make_shared<auth::TokenRefresher>(paths::AppPaths(rig.root)));
    rig.uploader = std::make_unique<IrmUploader>(std::move(s));
  }

  std::vector<FakeRequest> part_requests() const {
    std::vector<FakeRequest> out;
    for (auto& r : fake->requests().value_or(std::vector<FakeRequest>{})) {
      if (r.path == "/file/irm/part")
        out.push_back(r);
    }
    return out;
  }
  void script(std::string_view json) { ASSERT_TRUE(fake->script(json).has_value()); }
  void drain(std::uint64_t parts) {
    rig.uploader->start_workers();
    ASSERT_TRUE(UploaderRig::eventually(
        [&] { return rig.uploader->upload_status().uploaded_parts == parts; }, 20s))
        << rig.uploader->upload_status().last_error.value_or("");
    ASSERT_TRUE(UploaderRig::eventually([&] { return fs::is_empty(rig.recordings); }));
  }
};

TEST_F(HubTest, SegmentsArriveWholeWithTheirSessionAndAreDeleted) {
  std::map<std::string, std::string> md5_by_index;
  for (int i = 1; i <= 3; ++i) {
    const fs::path seg = rig.segment("race-" + std::to_string(i) + ".irm", 300'000 * i);
    md5_by_index[std::to_string(i)] = platform::md5_hex(test::slurp(seg));
    rig.uploader->enqueue_part(
        seg, records::IrmPartMeta{"s 1", "Zoë", "Red Bull Ring", "252", "4711", "99", "5550001"},
        static_cast<std::uint32_t>(i));
  }
  drain(3);
  const auto reqs = part_requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.query_value("sessionId"), "s+1");
    EXPECT_EQ(r.query_value("driverName"), "Zo%C3%AB");
    EXPECT_EQ(r.query_value("trackName"), "Red+Bull+Ring");
    EXPECT_EQ(r.query_value("subsessionId"), "5550001");
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.header("Authorization"), testkit::fake_secret_digest("Bearer " + token));
    EXPECT_EQ(r.body_md5, md5_by_index.at(r.query_value("partIndex").value_or("?")));
  }
  // The file goes first, then the part leaves the queue.
  EXPECT_TRUE(UploaderRig::eventually([&] { return test::slurp(rig.queue_file) == "[]"; }))
      << test::slurp(rig.queue_file);
  EXPECT_GT(rig.uploader->upload_status().speed_bps, 0u);
}

TEST_F(HubTest, UnauthorizedOnceRefreshesThroughTheApiAndRetries) {
  script(R"({"path":"/file/irm/part","times":1,"status":401,)"
         R"("json":{"success":false,"message":"token expired"}})");
  rig.uploader->enqueue_part(rig.segment("a.irm", 50'000), test::meta(), 1);
  drain(1);
  const auto all = fake->requests().value();
  std::vector<std::string> paths;
  for (const auto& r : all)
    paths.push_back(r.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/file/irm/part", "/login/refresh", "/file/irm/part"}));
  const auto reqs = part_requests();
  ASSERT_EQ(reqs.size(), 2u);
  const auto stored = auth::load_session(paths::AppPaths(rig.root));
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->access_token, token);
  EXPECT_EQ(reqs[1].header("Authorization"),
            testkit::fake_secret_digest("Bearer " + stored->access_token));
  EXPECT_EQ(test::lines_with(rig.log, "IRM 上传遇到 401（part#1）").size(), 1u);
  EXPECT_EQ(rig.uploader->upload_status().last_error, std::nullopt);
}

TEST_F(HubTest, ServerErrorsAndDroppedConnectionsAreRetried) {
  script(R"([{"path":"/file/irm/part","times":1,"status":503,"body":"<html>busy</html>"},)"
         R"({"path":"/file/irm/part","times":1,"status":200,"drop":true}])");
  const fs::path seg = rig.segment("a.irm", 200'000);
  rig.uploader->enqueue_part(seg, test::meta(), 1);
  drain(1);
  const auto reqs = part_requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].status, 503);
  EXPECT_EQ(reqs[1].status, 0) << "dropped";
  EXPECT_EQ(reqs[2].status, 200);
  EXPECT_EQ(test::lines_with(rig.log, "IRM 上传失败（将退避重试 1s）").size(), 2u);
}

// A reply lost after the hub took the part: the uploader cannot tell it from a failure and sends
// the part again; the hub files it under its session and part number, so it keeps it once and
// answers the repeat as the first upload. Other bytes under the same key are refused, and the
// part stays queued with its file.
TEST_F(HubTest, APartSentAgainAfterALostReplyIsKeptOnce) {
  script(R"({"path":"/file/irm/part","times":1,"accept":true,"drop":true})");
  const fs::path seg = rig.segment("a.irm", 200'000);
  const std::string md5 = platform::md5_hex(test::slurp(seg));
  rig.uploader->enqueue_part(seg, test::meta(), 7);
  drain(1);
  const auto reqs = part_requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].status, 0) << "the reply was cut off";
  EXPECT_EQ(reqs[1].status, 200);
  auto kept = fake->irm_parts();
  ASSERT_TRUE(kept.has_value()) << kept.error();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->front().md5, md5);
  EXPECT_EQ(kept->front().part_index, "7");
  EXPECT_EQ(kept->front().receipts, 2u);

  const fs::path other = rig.segment("b.irm", 100'000);
  rig.uploader->enqueue_part(other, test::meta(), 7);
  ASSERT_TRUE(UploaderRig::eventually(
      [&] { return rig.uploader->upload_status().last_error.has_value(); }, 20s));
  EXPECT_NE(rig.uploader->upload_status().last_error->find("(http 409"), std::string::npos)
      << *rig.uploader->upload_status().last_error;
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(fake->irm_parts().value().size(), 1u);
}

// Shutting down while the hub holds an upload open ends the exchange at once; the part keeps its
// place, its file and its attempt count for the next start.
TEST_F(HubTest, StoppingDuringAStalledUploadReturnsAndKeepsThePart) {
#ifdef _WIN32
  // Under Wine, closing the request handle does not end a synchronous call that waits for the
  // reply (it waits for the server); the paced-body case of the HTTP client test covers Windows.
  GTEST_SKIP() << "a stalled reply is not ended by closing the handle under Wine";
#endif
  script(R"({"path":"/file/irm/part","delayMs":120000})");
  const fs::path seg = rig.segment("a.irm", 50'000);
  rig.uploader->enqueue_part(seg, test::meta(), 1);
  rig.uploader->start_workers();
  ASSERT_TRUE(UploaderRig::eventually([&] { return rig.uploader->upload_status().in_flight; }));
  std::this_thread::sleep_for(300ms); // the body is out; the hub sits on its reply
  const auto start = std::chrono::steady_clock::now();
  rig.uploader->stop_workers();
  // Only a hang is caught here: the request's own time-out is minutes away.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  const auto waiting = rig.uploader->queue().waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].part_index, 1u);
  EXPECT_EQ(waiting[0].attempts, 0u);
  EXPECT_EQ(waiting[0].next_retry_ms, 0u);
  EXPECT_TRUE(fs::exists(seg));
  EXPECT_NE(test::slurp(rig.queue_file).find("a.irm"), std::string::npos);
  EXPECT_FALSE(rig.uploader->upload_status().last_error.has_value());
}

} // namespace
} // namespace gridlune::core::irm

// The upload workers: back-off and hold, the refresh after HTTP 401, parts without a token,
// the status figures, the bound on concurrent uploads with and without the simulator, the
// pacing while it runs, and workers that survive their own failures.
#include <gtest/gtest.h>

#include "irm_fixture.hpp"

namespace gridlune::core::irm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::PendingPart;
using test::FakeHub;
using test::UploaderRig;
using Round = IrmUploader::Round;

// Three canned hub answers, one for each way a failed upload is handled: 503 is backed off and
// retried, 400 is held for a minute, and 401 first triggers a token refresh. They share the
// signature that the fake hub's fallback takes, so a test can swap one in by name.
std::expected<uploads::HubReply, uploads::HubFailure> busy(const FakeHub::Request&) {
  return FakeHub::status(503, R"({"success":false,"message":"busy"})");
}
std::expected<uploads::HubReply, uploads::HubFailure> refused(const FakeHub::Request&) {
  return FakeHub::status(400, R"({"success":false,"message":"bad part"})");
}
std::expected<uploads::HubReply, uploads::HubFailure> expired(const FakeHub::Request&) {
  return FakeHub::status(401, R"({"success":false,"message":"expired"})");
}

// While connected, the delay is 1000 ms doubled once per earlier attempt and capped: attempt 4
// gives 16000, and attempt 5 would give 32000 but is cut to 30000. While disconnected, the attempt
// number has no influence.
TEST(Backoff, ConnectedDoublesUpToThirtySecondsDisconnectedIsOneSecond) {
  const std::uint64_t connected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (std::uint32_t a = 0; a < 8; ++a) {
    EXPECT_EQ(backoff_ms(true, a), connected[a]) << a;
    EXPECT_EQ(backoff_ms(false, a), 1000u) << a;
  }
  // Attempts have no upper bound, so the largest count must still land on the cap; doubling that
  // often without limiting the exponent first would overflow.
  EXPECT_EQ(backoff_ms(true, UINT32_MAX), 30000u);
}

// The limit applies to the text after the "part#7 " prefix and counts characters, not bytes.
// Exactly 300 characters stay as they are; from 301 on, the first 300 are kept and an ellipsis is
// added.
TEST(FormatPartError, CutsAtThreeHundredCharacters) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Each of these characters takes three bytes in UTF-8, so the string is 900 bytes long. A cut by
  // bytes would shorten it or split a character.
  std::string han300;
  for (int i = 0; i < 300; ++i)
    han300 += "错";
  const Case cases[] = {
      {"short", "part#7 short"},
      {std::string(300, 'a'), "part#7 " + std::string(300, 'a')},
      {std::string(400, 'a'), "part#7 " + std::string(300, 'a') + "\u2026"},
      {han300, "part#7 " + han300},
      {han300 + "x", "part#7 " + han300 + "\u2026"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_part_error(7, c.text), c.want);
}

// Rounds run on the test's own thread through run_round, with no workers started, so between two
// calls the queue, the clock and the status stand still and can be compared exactly.
struct WorkerTest : ::testing::Test {
  UploaderRig rig;
  void SetUp() override {
    rig.make();
    rig.uploader->set_access_token("token-1");
  }
  // Throws when nothing is waiting, so a part lost by mistake fails the test here.
  PendingPart first() const { return rig.uploader->queue().waiting().at(0); }
  // Makes the first waiting part due and runs one round.
  Round due_round() {
    // The clock only moves forward, and just as far as the retry time. It then stays there, which
    // lets callers read the new delay as next_retry_ms minus the wall clock.
    rig.clock->wall = std::max(rig.clock->wall.load(), first().next_retry_ms);
    return rig.uploader->run_round({});
  }
};

// Drives one part through a run of 503 answers, once per simulator state, and compares each delay
// with the back-off table. Both cases reuse one rig, so each must end with an empty queue.
TEST_F(WorkerTest, RetryableFailuresBackOffByTheSimulatorsState) {
  struct Case {
    bool connected;
    std::vector<std::uint64_t> delays;
  };
  const Case cases[] = {
      {true, {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
      {false, {1000, 1000, 1000}},
  };
  for (const auto& c : cases) {
    rig.connected = c.connected;
    const fs::path seg = rig.segment("retry.irm");
    rig.uploader->enqueue_part(seg, test::meta(), 1);
    rig.hub->fallback = busy;
    for (std::size_t i = 0; i < c.delays.size(); ++i) {
      ASSERT_EQ(due_round(), Round::Attempted);
      const PendingPart p = first();
      // The counter is raised by the failure, while the delay comes from the count before it: the
      // first failure leaves attempts at 1 and waits 1000 ms, and the sixth leaves 6 and waits the
      // capped 30000 ms when connected.
      EXPECT_EQ(p.attempts, i + 1);
      EXPECT_EQ(p.next_retry_ms - rig.clock->wall.load(), c.delays[i]) << "failure " << i + 1;
      EXPECT_EQ(rig.uploader->upload_status().retrying, 1u);
    }
    EXPECT_TRUE(fs::exists(seg));
    // The text for a delay of 1 s, which the first failure produces in both cases.
    const std::string want_line =
        R"(IRM 上传失败（将退避重试 1s）: part#1 上传 irm part 业务失败: message=Some("busy") (http 503 Service Unavailable))";
    EXPECT_FALSE(test::lines_with(rig.log, want_line).empty());
    // Settle it so the next case starts empty.
    rig.hub->fallback = [](const FakeHub::Request&) { return FakeHub::ok(); };
    ASSERT_EQ(due_round(), Round::Attempted);
    EXPECT_TRUE(rig.uploader->queue().waiting().empty());
  }
}

// A 400 answer gets a flat hold of 60 s that does not grow with the attempts. The part stays in
// the queue and its segment on disk, however often the hub refuses it.
TEST_F(WorkerTest, PermanentFailureIsHeldSixtySecondsAndNeverDropped) {
  const fs::path seg = rig.segment("bad.irm");
  rig.uploader->enqueue_part(seg, test::meta(), 4);
  rig.hub->fallback = refused;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(due_round(), Round::Attempted);
    EXPECT_EQ(first().attempts, i);
    EXPECT_EQ(first().next_retry_ms, rig.clock->wall.load() + 60'000);
    // The clock has not moved since the failure, so the part is not due and the round must find
    // nothing to do. If it tried again here, attempts and the log count below would both be too
    // high.
    EXPECT_EQ(rig.uploader->run_round({}), Round::Idle) << "held, not retried at once";
  }
  const auto status = rig.uploader->upload_status();
  // A held part counts in both figures: it is still pending, and it is retrying because it has
  // failed before.
  EXPECT_EQ(status.pending, 1u);
  EXPECT_EQ(status.retrying, 1u);
  EXPECT_EQ(status.last_error,
            R"(part#4 上传 irm part 业务失败: message=Some("bad part") (http 400 Bad Request))");
  EXPECT_EQ(test::lines_with(rig.log, "IRM 上传永久失败（保留本地，60s 后重试）: part#4").size(),
            3u);
  EXPECT_TRUE(fs::exists(seg));
}

TEST_F(WorkerTest, UnauthorizedRefreshesOnceAndRetries) {
  const fs::path seg = rig.segment("a.irm");
  rig.uploader->enqueue_part(seg, test::meta(), 2);
  rig.hub->fallback = busy;
  ASSERT_EQ(due_round(), Round::Attempted); // leaves a last error behind
  ASSERT_TRUE(rig.uploader->upload_status().last_error.has_value());

  // A pushed answer is used up before the fallback is asked. The next round therefore sees 401
  // first and success on its second request.
  rig.hub->push(expired);
  rig.hub->fallback = [](const FakeHub::Request&) { return FakeHub::ok(); };
  ASSERT_EQ(due_round(), Round::Attempted);
  const auto reqs = rig.hub->requests();
  // One request from the earlier 503 round and two from this one: the refused upload with token-1
  // and its repeat with token-2. The repeat happens inside the same round, without a back-off in
  // between.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(reqs[2].header("Authorization"), "Bearer token-2");
  // The refresh is told which token was refused, and it is called only once.
  EXPECT_EQ(rig.tokens->stale_tokens, (std::vector<std::string>{"token-1"}));
  EXPECT_EQ(test::lines_with(rig.log, "IRM 上传遇到 401（part#2），刷新 token 后重试一次").size(),
            1u);
  EXPECT_FALSE(fs::exists(seg)) << "uploaded segments are deleted";
  const auto status = rig.uploader->upload_status();
  // A success clears the error left by the 503 round, so the status does not go on showing a
  // problem that is over.
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(status.uploaded_parts, 1u);
  EXPECT_EQ(status.pending, 0u);
  EXPECT_EQ(test::slurp(rig.queue_file), "[]");
}

// Each upload is answered with 401, so only the result of the refresh differs. A refresh failure
// marked retryable follows the normal back-off; a second 401, a refused refresh and an empty new
// token are all treated as permanent.
TEST_F(WorkerTest, WhatTheRefreshGivesDecidesTheOutcome) {
  struct Case {
    const char* what;
    // The outer optional says whether the test scripts an answer at all; the inner expected is
    // that answer, either a token or a refresh error.
    std::optional<std::expected<std::string, uploads::TokenError>> refreshed; // none: default
    std::string error;
    bool held; // permanent: 60 s
  };
  const Case cases[] = {
      {"second 401 is final", std::nullopt,
       R"(part#1 上传 irm part 业务失败: message=Some("expired") (http 401 Unauthorized))", true},
      {"retryable refresh failure",
       std::unexpected(uploads::TokenError("刷新请求失败: timeout", true)),
       "part#1 刷新 token 失败: 刷新请求失败: timeout", false},
      {"refused refresh", std::unexpected(uploads::TokenError("refresh token 已失效", false)),
       "part#1 刷新 token 失败: refresh token 已失效", true},
      {"empty token", std::string(), "part#1 刷新 token 后 access token 为空", true},
  };
  rig.hub->fallback = expired;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path seg = rig.segment("a.irm");
    rig.uploader->enqueue_part(seg, test::meta(), 1);
    if (c.refreshed)
      rig.tokens->refreshed.push_back(*c.refreshed);
    ASSERT_EQ(due_round(), Round::Attempted);
    EXPECT_EQ(rig.uploader->upload_status().last_error, c.error);
    // The part is new in each case, so a retryable failure waits 1000 ms whichever state the
    // simulator is in.
    EXPECT_EQ(first().next_retry_ms - rig.clock->wall.load(), c.held ? 60'000u : 1000u);
    EXPECT_TRUE(fs::exists(seg));
    // Start the next case from an empty queue.
    auto p = rig.uploader->queue().take_due(UINT64_MAX);
    // Taking with the largest possible time makes even a part held for 60 s due. Settling it then
    // empties the queue without another request to the hub.
    rig.uploader->queue().settle_uploaded(*p);
  }
}

// A missing token is not a failure of the part: the round ends before the hub is asked, and
// neither attempts, last error, log nor queue file changes. With two parts queued, the check on
// the first one also shows that the order is kept.
TEST_F(WorkerTest, WithoutATokenThePartWaitsUntouchedAndNothingIsLogged) {
  rig.uploader->set_access_token("");
  const fs::path seg = rig.segment("a.irm");
  rig.uploader->enqueue_part(seg, test::meta(), 1);
  rig.uploader->enqueue_part(rig.segment("b.irm"), test::meta(), 2);
  const std::string file_before = test::slurp(rig.queue_file);
  const std::size_t lines_before = rig.log.lines().size();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(rig.uploader->run_round({}), Round::NoToken);
  EXPECT_TRUE(rig.hub->requests().empty());
  EXPECT_EQ(first().path, seg);
  EXPECT_EQ(first().attempts, 0u);
  EXPECT_EQ(test::slurp(rig.queue_file), file_before);
  EXPECT_EQ(rig.log.lines().size(), lines_before);
  EXPECT_EQ(rig.uploader->upload_status().last_error, std::nullopt);
}

// The session is asked first, and the handed-over token is only the fallback. An empty session
// token counts as none, just like an error, and when both sources are empty the result is no token
// instead of an empty string.
TEST_F(WorkerTest, TheFreshSessionTokenWinsOverTheHandedOverOne) {
  struct Case {
    std::expected<std::string, uploads::TokenError> fresh;
    std::string handed;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {std::string("session"), "handed", "session"},
      {std::string(""), "handed", "handed"},
      {std::unexpected(uploads::TokenError("no session")), "handed", "handed"},
      {std::unexpected(uploads::TokenError("no session")), "", std::nullopt},
  };
  for (const auto& c : cases) {
    rig.tokens->fresh = c.fresh;
    rig.uploader->set_access_token(c.handed);
    EXPECT_EQ(rig.uploader->current_access_token(), c.want);
  }
}

// The segment of 4000 bytes takes 2 s on the fake clock, which gives 2000. The figure is still
// shown exactly 3000 ms after the success and drops to 0 at 3001 ms.
TEST_F(WorkerTest, SpeedIsShownForThreeSecondsAfterASuccess) {
  rig.uploader->enqueue_part(rig.segment("a.irm", 4000), test::meta(), 1);
  rig.hub->during = [&](const FakeHub::Request&) { rig.clock->advance(std::chrono::seconds(2)); };
  ASSERT_EQ(due_round(), Round::Attempted);
  EXPECT_EQ(rig.uploader->upload_status().speed_bps, 2000u);
  rig.clock->wall += 3000;
  EXPECT_EQ(rig.uploader->upload_status().speed_bps, 2000u);
  rig.clock->wall += 1;
  EXPECT_EQ(rig.uploader->upload_status().speed_bps, 0u);
}

// With a rate of 1000, a segment of 5000 bytes must cost 5 s of sleep while connected and none
// otherwise. A probe that throws counts as disconnected, so it neither slows the upload nor fails
// it.
TEST_F(WorkerTest, PacedOnlyWhileTheSimulatorIsConnected) {
  rig.rate->store(1000);
  struct Case {
    bool connected;
    bool probe_throws;
    double slept_secs;
  };
  const Case cases[] = {{true, false, 5.0}, {false, false, 0.0}, {false, true, 0.0}};
  for (const auto& c : cases) {
    rig.connected = c.connected;
    rig.probe_throws = c.probe_throws;
    // The fake clock adds up its sleeps, so the sum is cleared to measure this case alone.
    rig.clock->slept_ns = 0;
    rig.uploader->enqueue_part(rig.segment("a.irm", 5000), test::meta(), 1);
    ASSERT_EQ(due_round(), Round::Attempted);
    EXPECT_NEAR(static_cast<double>(rig.clock->slept_ns.load()) / 1e9, c.slept_secs, 1e-3)
        << "connected " << c.connected;
  }
}

// Counts uploads that are inside the hub at the same time.
struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  void enter_and_wait(std::chrono::milliseconds hold) {
    const int now = ++inside;
    int seen = most.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // this value is stored or another thread has recorded one at least as high: with now 2 and a
    // stored 3, nothing is written.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(hold);
    // Leaving is recorded before done rises. Once done equals the number of parts, no upload is
    // inside and the maximum is final.
    --inside;
    ++done;
  }
};

// Without the simulator, the expected peak is the smaller of slots and parts: 4 slots with 3 parts
// give 3, and 2 slots with 5 parts give 2. While connected it is 1, whatever the slot limit.
TEST(UploadWorkers, BoundedBySlotsAndOneAtATimeWhileConnected) {
  struct Case {
    bool connected;
    std::size_t slot_limit;
    int parts;
    int most;
  };
  const Case cases[] = {
      {false, 4, 3, 3},
      {true, 4, 3, 1},
      {false, 2, 5, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "connected " << c.connected << " slots " << c.slot_limit);
    UploaderRig rig(c.slot_limit);
    rig.connected = c.connected;
    rig.clock->real_pause = std::chrono::milliseconds(1);
    auto& up = rig.make();
    up.set_access_token("t");
    Overlap overlap;
    // The hold keeps an upload inside the hub long enough for other workers to arrive. With a very
    // short one, uploads could pass one after another and the peak would stay below the bound.
    rig.hub->during = [&](const FakeHub::Request&) { overlap.enter_and_wait(150ms); };
    for (int i = 0; i < c.parts; ++i)
      up.enqueue_part(rig.segment("s" + std::to_string(i) + ".irm"), test::meta(), i + 1);
    up.start_workers();
    up.start_workers(); // a second start adds no workers
    // The number of threads follows the slot limit even while connected; what is reduced then is
    // how many of them upload at once.
    EXPECT_EQ(up.worker_count(), c.slot_limit);
    ASSERT_TRUE(UploaderRig::eventually([&] { return overlap.done.load() == c.parts; }));
    EXPECT_EQ(overlap.most.load(), c.most);
    // done rises inside the hub, before the worker has its answer. The count and the deletion of
    // the segment follow later on the worker's thread, so both have to be waited for.
    ASSERT_TRUE(UploaderRig::eventually(
        [&] { return up.upload_status().uploaded_parts == static_cast<std::uint64_t>(c.parts); }));
    EXPECT_TRUE(UploaderRig::eventually([&] { return fs::is_empty(rig.recordings); }));
  }
}

TEST(UploadWorkers, AWorkerThatFailsReportsItAndGoesOn) {
  UploaderRig rig(1);
  rig.clock->real_pause = std::chrono::milliseconds(1);
  auto& up = rig.make();
  up.set_access_token("t");
  // The first two requests for a session token throw. Each exception must be caught in the worker
  // loop and logged once, and the only worker must still be alive to upload the part afterwards.
  rig.tokens->throw_fresh = 2;
  const fs::path seg = rig.segment("a.irm");
  up.enqueue_part(seg, test::meta(), 1);
  up.start_workers();
  ASSERT_TRUE(UploaderRig::eventually([&] { return !fs::exists(seg); }));
  // Read once, as soon as the segment is gone, so the uploader has to count a part before it
  // deletes the file.
  EXPECT_EQ(up.upload_status().uploaded_parts, 1u);
  EXPECT_EQ(
      test::lines_with(rig.log, "IRM 上传 worker 出错（继续运行）: session store exploded").size(),
      2u);
}

// No restart is performed. The test reads the queue file from inside the open request: a part
// taken for upload must still be listed there, because a new process would have only that file to
// resume from.
TEST(UploadWorkers, APartSurvivesARestartInTheMiddleOfItsUpload) {
  UploaderRig rig(1);
  const fs::path seg = rig.segment("a.irm");
  {
    auto& up = rig.make();
    up.set_access_token("t");
    up.enqueue_part(seg, test::meta(), 1);
    std::atomic<bool> entered{false};
    rig.hub->during = [&](const FakeHub::Request&) {
      entered = true;
      // What the file says while the upload is open is what a crash now would leave.
      const auto on_disk = PendingPart::read_queue(test::slurp(rig.queue_file));
      // A fatal assertion here leaves only the callback, not the test, though the failure is still
      // recorded.
      ASSERT_TRUE(on_disk.has_value());
      ASSERT_EQ(on_disk->size(), 1u);
      EXPECT_EQ(on_disk->at(0).path, seg);
    };
    EXPECT_EQ(up.run_round({}), Round::Attempted);
    // Without this check, a round that never reached the hub would skip the checks in the callback
    // unnoticed.
    EXPECT_TRUE(entered.load());
  }
}

} // namespace
} // namespace gridlune::core::irm

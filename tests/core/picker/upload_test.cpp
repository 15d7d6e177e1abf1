// Upload runs against a scripted hub: outcomes recorded in the batch, the events, the order by
// lap time, the slots, the refresh after HTTP 401 and the commands' results.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <set>
#include <thread>

#include "format_ibt/part_cutter.hpp"
#include "gridlune/core/ibt/path_text.hpp"
#include "picker_fixture.hpp"

namespace gridlune::core::picker {
namespace {

namespace fs = std::filesystem;
using records::IbtEvent;
using records::UploadStatus;
using test::FakeTransport;
using test::PickerRig;

using Reply = std::expected<HubReply, HubFailure>;

// Builds a hub answer whose JSON body says success false. With the default status 200 the failure
// is a business one carried by a successful HTTP reply; passing 401 makes the same body trigger
// the token refresh. The message is pasted in without escaping, so pass text without quotes or
// backslashes.
Reply refuse(std::string_view message, int status = 200) {
  return HubReply{status,
                  R"({"success":false,"code":1,"message":")" + std::string(message) + R"("})"};
}

// Four laps whose times order them 3, 1, 4, 2.
const std::vector<std::pair<int, int>> kFourLaps = {{0, 90}, {1, 120}, {2, 60}, {3, 100}};

// A picker rig that already holds one scanned batch and a logged-in user, so a test can go
// straight to uploading. The member order matters: the file path is initialised from the base's
// telemetry folder, and the digest is filled in by the scan.
struct UploadRig : PickerRig {
  fs::path file = telemetry() / "race.ibt";
  std::string md5;

  // The four default slots let parts run in parallel, so request and success order is not fixed.
  // Tests that check order pass a limit of 1. The default laps give parts 1, 2 and 3 with 90, 120
  // and 60 frames.
  explicit UploadRig(std::size_t slot_limit = 4,
                     std::vector<std::pair<int, int>> laps = {{0, 90}, {1, 120}, {2, 60}},
                     std::int32_t pad = 1)
      : PickerRig(slot_limit) {
    test::write_bytes(file, test::lap_file_bytes(std::move(laps), pad));
    auto s = picker->scan_now();
    EXPECT_TRUE(s.has_value() && s->found == 1);
    // The source digest announced by the Ready event is the key for the picker's batch calls. It
    // must be read before the events are cleared; clearing then leaves the tests with upload
    // events alone.
    md5 = events.of<IbtEvent::Ready>().at(0).split.source_md5;
    events.clear();
    login();
  }

  // Returns a copy taken at the time of the call, so fetch it again after another run. The batch
  // must still exist, because the optional is dereferenced unchecked.
  PickerBatch the_batch() const { return *picker->batch(md5); }
  // Lists part indexes from the recorded request URLs, so a part that is sent twice appears twice.
  std::vector<std::uint64_t> sent_parts() const {
    std::vector<std::uint64_t> out;
    for (const auto& r : transport->requests())
      out.push_back(test::query_part_index(r.url));
    return out;
  }
  // Fails every attempt at the given part index with a business failure.
  void fail_part(std::uint64_t index) {
    // The index is captured by value because the handler stays installed in the transport after
    // this call has returned.
    transport->reply = [index](const FakeTransport::Request& r) {
      return test::query_part_index(r.url) == index ? refuse("boom") : test::hub_ok("k");
    };
  }
};

// Follows one batch through a partial failure and its repair. The return value counts the
// successes of that run, while the Complete event counts the whole batch: the retry returns 1 but
// reports 3 uploaded.
TEST(UploadRun, ThreePartsOneFailsThenIsRetried) {
  UploadRig rig;
  rig.fail_part(2);
  auto n = rig.picker->upload_batch(rig.md5);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 2u) << "the result counts successes only";
  auto complete = rig.events.of<IbtEvent::Complete>();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].uploaded, 2u);
  EXPECT_EQ(complete[0].failed, 1u);
  EXPECT_EQ(rig.events.types().back(), "complete");

  PickerBatch b = rig.the_batch();
  EXPECT_TRUE(b.started);
  std::vector<std::uint64_t> uploaded = b.uploaded;
  // With four slots the parts may finish in either order, so the indexes are sorted before they
  // are compared.
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, (std::vector<std::uint64_t>{1, 3}));
  ASSERT_EQ(b.failed.size(), 1u);
  EXPECT_EQ(b.failed.at(2),
            R"(上传失败：上传 part 业务失败: code=1 message=Some("boom") (http 200 OK))");
  const auto failed = rig.logs.with("[IbtPicker] part 2 上传失败: 上传 part 业务失败");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, logging::Level::Error);
  EXPECT_EQ(failed[0].target, kUploadTarget);
  EXPECT_EQ(rig.logs.with("part 1 上传成功: k").size(), 1u);

  rig.events.clear();
  rig.transport->reply = [](const FakeTransport::Request&) { return test::hub_ok("k2"); };
  // No index means that the retry takes the parts now recorded as failed, here just part 2.
  // Success moves it from the failed map to the uploaded list.
  n = rig.picker->retry_batch(rig.md5, std::nullopt);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1u);
  complete = rig.events.of<IbtEvent::Complete>();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].uploaded, 3u);
  EXPECT_EQ(complete[0].failed, 0u);
  b = rig.the_batch();
  EXPECT_TRUE(b.failed.empty());
  EXPECT_EQ(b.uploaded.size(), 3u);

  rig.events.clear();
  EXPECT_EQ(rig.picker->retry_batch(rig.md5, std::nullopt).value(), 0u) << "nothing left to retry";
  EXPECT_TRUE(rig.events.all().empty());
}

// One slot and one part make the sequence exact: a report at byte 0, one at the full body size,
// then Success with both byte counts back at 0 and the uploaded counter raised to 1.
TEST(UploadRun, EventsOfOnePart) {
  UploadRig rig(1, {{1, 60}});
  ASSERT_EQ(rig.picker->upload_batch(rig.md5).value(), 1u);
  const auto bytes = rig.transport->requests().at(0).body.size();
  const auto progress = rig.events.of<IbtEvent::Progress>();
  ASSERT_EQ(progress.size(), 3u);
  const IbtEvent::Progress want[] = {
      {rig.md5, 1, 1, 0, 0, UploadStatus::Uploading, 0, bytes, std::nullopt},
      {rig.md5, 1, 1, 0, 0, UploadStatus::Uploading, bytes, bytes, std::nullopt},
      {rig.md5, 1, 1, 1, 0, UploadStatus::Success, 0, 0, std::nullopt},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    // Comparing the JSON text covers the serialised fields at once and makes a mismatch readable
    // in the output.
    EXPECT_EQ(records::IbtEvent{progress[i]}.to_json(), records::IbtEvent{want[i]}.to_json()) << i;
  }
  EXPECT_EQ(rig.events.types(),
            (std::vector<std::string>{"progress", "progress", "progress", "complete"}));
}

TEST(UploadRun, LargePartReportsEveryQuarterMebibyte) {
  UploadRig rig(1, {{1, 120}}, 700); // 120 frames of 5,612 bytes: about 660 KiB
  ASSERT_EQ(rig.picker->upload_batch(rig.md5).value(), 1u);
  const std::uint64_t total = rig.transport->requests().at(0).body.size();
  // The body must exceed 512 KiB for the second step to be reported before the end. It must also
  // stay below 768 KiB, or a further step would join the expected list.
  ASSERT_GT(total, 512u * 1024);
  std::vector<std::uint64_t> done;
  for (const auto& p : rig.events.of<IbtEvent::Progress>()) {
    // The final Success event carries a byte count of 0, so without this filter a stray 0 would
    // follow the total.
    if (p.status == UploadStatus::Uploading)
      done.push_back(p.part_bytes_done);
  }
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 256 * 1024, 512 * 1024, total}));
}

// The 90, 120, 60 and 100 frame laps become parts 1 to 4, so ascending lap time gives 3, 1, 4, 2.
// The single slot makes the order of sending and the order of success the same.
TEST(UploadRun, FastestLapFirstAndWhatIsSent) {
  UploadRig rig(1, kFourLaps);
  ASSERT_EQ(rig.picker->upload_batch(rig.md5).value(), 4u);
  EXPECT_EQ(rig.sent_parts(), (std::vector<std::uint64_t>{3, 1, 4, 2}));

  const PickerBatch b = rig.the_batch();
  EXPECT_EQ(b.uploaded, (std::vector<std::uint64_t>{3, 1, 4, 2})) << "in order of success";
  for (const auto& r : rig.transport->requests()) {
    const auto index = test::query_part_index(r.url);
    // Sorting for upload leaves the stored parts in index order. Part indexes start at 1, so part
    // 3 is found at position 2.
    const auto& part = b.split.parts.at(index - 1);
    EXPECT_EQ(r.url, "https://hub.invalid/file/ibt?md5=" + part.md5 + "&sourceMd5=" + rig.md5 +
                         "&partIndex=" + std::to_string(index) + "&userId=u1");
    EXPECT_EQ(r.header("Authorization"), "Bearer token-1");
    // The body must equal a fresh cut of the source file, which ties the bytes sent to the part
    // digest in the URL.
    EXPECT_EQ(r.body, format_ibt::extract_part(rig.file, part).value());
  }
}

TEST(UploadRun, WorkersAreBoundedBySlots) {
  UploadRig rig(2, {{1, 30}, {2, 30}, {3, 30}, {4, 30}, {5, 30}, {6, 30}});
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  rig.transport->reply = [&](const FakeTransport::Request&) {
    const int now = ++inside;
    int seen = most.load();
    // Raises the recorded maximum without a lock. A failed exchange reloads the value seen, so the
    // loop ends once this thread has stored its count or another has stored one at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holding each request for a while lets the second worker enter before the first leaves.
    // Without the overlap the maximum could stay at 1 and the check for exactly 2 would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inside;
    return test::hub_ok("k");
  };
  ASSERT_EQ(rig.picker->upload_batch(rig.md5).value(), 6u);
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(rig.slots->in_use(), 0u);
}

// A second upload of a started batch is a success with count 0, not an error, and it sends no
// request and no event.
TEST(UploadRun, BatchUploadsOnce) {
  UploadRig rig;
  ASSERT_EQ(rig.picker->upload_batch(rig.md5).value(), 3u);
  rig.events.clear();
  EXPECT_EQ(rig.picker->upload_batch(rig.md5).value(), 0u);
  EXPECT_TRUE(rig.events.all().empty());
  EXPECT_EQ(rig.transport->requests().size(), 3u);
}

TEST(UploadRun, UploadPartsSelection) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> indexes;
    std::vector<std::uint64_t> sent;
  };
  // Valid indexes here are 1 to 4, so 9 and 0 are both skipped. In the last case 7 drops out, and
  // the times 120, 90 and 60 of parts 2, 1 and 3 put 3 first and 2 last.
  const Case cases[] = {
      {"nothing asked", {}, {}},
      {"no such part", {9, 0}, {}},
      {"a repeated index is sent once", {2, 2}, {2}},
      {"by lap time, unknown skipped", {2, 7, 1, 3}, {3, 1, 2}},
  };
  for (const auto& c : cases) {
    // Each case needs a new rig, because a run that sends something marks the batch as started and
    // adds to the recorded requests.
    UploadRig rig(1, kFourLaps);
    auto n = rig.picker->upload_parts(rig.md5, c.indexes);
    ASSERT_TRUE(n.has_value()) << c.what;
    EXPECT_EQ(*n, c.sent.size()) << c.what;
    EXPECT_EQ(rig.sent_parts(), c.sent) << c.what;
    EXPECT_EQ(rig.the_batch().started, !c.sent.empty()) << c.what;
    if (c.sent.empty()) {
      EXPECT_TRUE(rig.events.all().empty()) << c.what;
    }
  }
}

// A missing user id and a missing token are each refused before the batch is marked as started.
// The order matters: a started batch is not uploaded again, so marking it first would block the
// upload after login.
TEST(UploadRun, RefusedLoginLeavesTheBatchUnstarted) {
  UploadRig rig;
  rig.picker->set_credentials("", "token-1");
  const std::uint64_t two[] = {2};
  EXPECT_EQ(rig.picker->upload_parts(rig.md5, two).error(), kNotLoggedIn);
  EXPECT_EQ(rig.picker->upload_batch(rig.md5).error(), kNotLoggedIn);
  rig.picker->set_credentials("u1", "");
  EXPECT_EQ(rig.picker->upload_batch(rig.md5).error(), kNotLoggedIn);
  EXPECT_FALSE(rig.the_batch().started);
  EXPECT_TRUE(rig.events.all().empty());
  EXPECT_TRUE(rig.transport->requests().empty());

  rig.login();
  EXPECT_EQ(rig.picker->upload_batch(rig.md5).value(), 3u)
      << "the batch can still be uploaded once the user has logged in";
}

TEST(UploadRun, RetrySelection) {
  UploadRig rig(1, kFourLaps);
  rig.transport->reply = [](const FakeTransport::Request& r) {
    const auto i = test::query_part_index(r.url);
    return i == 2 || i == 4 ? refuse("no") : test::hub_ok("k");
  };
  ASSERT_EQ(rig.picker->upload_batch(rig.md5).value(), 2u);
  rig.transport->reply = [](const FakeTransport::Request&) { return test::hub_ok("k"); };
  const auto before = rig.transport->requests().size();

  // Naming a part that did not fail gives 0 and sends nothing, so a retry cannot resend an
  // uploaded part.
  EXPECT_EQ(rig.picker->retry_batch(rig.md5, 1).value(), 0u) << "part 1 did not fail";
  EXPECT_EQ(rig.transport->requests().size(), before);
  // Retrying part 4 alone leaves part 2 in the failed map for the open retry that follows.
  EXPECT_EQ(rig.picker->retry_batch(rig.md5, 4).value(), 1u);
  EXPECT_EQ(rig.sent_parts().back(), 4u);
  EXPECT_EQ(rig.the_batch().failed.size(), 1u);
  EXPECT_EQ(rig.picker->retry_batch(rig.md5, std::nullopt).value(), 1u);
  EXPECT_TRUE(rig.the_batch().failed.empty());
}

TEST(UploadRun, CountersStartFromTheBatchOutsideTheRun) {
  UploadRig rig(1);
  rig.fail_part(2);
  ASSERT_EQ(rig.picker->upload_batch(rig.md5).value(), 2u); // uploaded {1, 3}, failed {2}
  rig.events.clear();
  const std::uint64_t one[] = {1};
  // Unlike the whole-batch upload, a selection may resend a part that is already uploaded. Part 1
  // is taken out of the starting count, so the run begins at 1 uploaded and ends at 2; keeping it
  // in would give 3.
  ASSERT_EQ(rig.picker->upload_parts(rig.md5, one).value(), 1u);
  const auto progress = rig.events.of<IbtEvent::Progress>();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().uploaded, 1u) << "part 3 counts, part 1 is counted again";
  EXPECT_EQ(progress.front().failed, 1u);
  const auto complete = rig.events.of<IbtEvent::Complete>();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].uploaded, 2u);
  EXPECT_EQ(complete[0].failed, 1u);
}

// A 401 leads to one refresh and at most one repeat of the request. When the refresh fails or
// yields an empty token there is no repeat, so the request count stays at 1.
TEST(UploadRun, UnauthorizedRefreshesOnceAndRetriesOnce) {
  struct Case {
    const char* what;
    bool second_401;
    std::expected<std::string, std::string> refreshed;
    std::uint64_t result;
    std::size_t requests;
    std::string failure; // the part's failure text when it fails
  };
  const Case cases[] = {
      {"refresh then success", false, std::string("token-2"), 1, 2, ""},
      {"401 twice fails with the second attempt's text", true, std::string("token-2"), 0, 2,
       "上传失败：上传 part 业务失败: code=1 message=Some(\"expired\") (http 401 Unauthorized)"},
      {"refresh refused", false, std::unexpected(std::string("缺少 refresh token")), 0, 1,
       "上传失败：刷新 token 失败: 缺少 refresh token"},
      {"refresh gives an empty token", false, std::string(""), 0, 1,
       "上传失败：刷新 token 后 access token 为空"},
  };
  for (const auto& c : cases) {
    UploadRig rig(1, {{1, 60}});
    rig.tokens->refreshed = c.refreshed;
    rig.transport->reply = [&](const FakeTransport::Request& r) {
      // The first token is refused in every case; the refreshed one is refused only where the case
      // asks for a second 401.
      if (r.header("Authorization") == "Bearer token-1" || c.second_401)
        return refuse("expired", 401);
      return test::hub_ok("k");
    };
    auto n = rig.picker->upload_batch(rig.md5);
    // A failed refresh is recorded against the part, so the run itself still returns a value, here
    // 0.
    ASSERT_TRUE(n.has_value()) << c.what;
    EXPECT_EQ(*n, c.result) << c.what;
    const auto reqs = rig.transport->requests();
    ASSERT_EQ(reqs.size(), c.requests) << c.what;
    if (reqs.size() == 2) {
      EXPECT_EQ(reqs[1].header("Authorization"), "Bearer token-2") << c.what;
      EXPECT_EQ(reqs[1].body, reqs[0].body) << c.what;
    }
    // One entry shows that a second 401 does not start another refresh. The refresh is given the
    // token that the hub refused.
    EXPECT_EQ(rig.tokens->stale_tokens, std::vector<std::string>{"token-1"}) << c.what;
    EXPECT_EQ(rig.logs.with("[IbtPicker] part 1 上传 401，刷新 token 后重试一次").size(), 1u)
        << c.what;
    const auto complete = rig.events.of<IbtEvent::Complete>().at(0);
    EXPECT_EQ(complete.uploaded, c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(rig.the_batch().failed.at(1), c.failure) << c.what;
      EXPECT_EQ(rig.events.of<IbtEvent::Progress>().back().error, c.failure) << c.what;
    }
  }
}

TEST(UploadRun, ChangedSourceFailsTheCut) {
  UploadRig rig(1, {{1, 60}, {2, 60}});
  // Same size, other bytes: the cut succeeds but its digest no longer matches.
  auto bytes = test::lap_file_bytes({{1, 60}, {2, 60}});
  // The last byte belongs to the last lap, so part 1 still matches its digest and only part 2
  // fails. XOR with a nonzero mask is certain to change the byte.
  bytes.back() ^= 0x5A;
  test::write_bytes(rig.file, bytes);
  ASSERT_EQ(rig.picker->upload_batch(rig.md5).value(), 1u);
  // The digest is checked before sending, so the altered part never reaches the hub.
  EXPECT_EQ(rig.sent_parts(), std::vector<std::uint64_t>{1});
  const PickerBatch b = rig.the_batch();
  const std::string& text = b.failed.at(2);
  EXPECT_TRUE(text.starts_with("切分失败：MD5 校验失败: (期望 " + b.split.parts[1].md5 + ", 实际 "))
      << text;
  const auto line = rig.logs.with("[IbtPicker] part 2 切分失败：MD5 校验失败");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].level, logging::Level::Error);
  // The last progress event belongs to part 2 because both laps have equal times, the sort keeps
  // their order and one slot runs them in turn.
  const auto last = rig.events.of<IbtEvent::Progress>().back();
  EXPECT_EQ(last.status, UploadStatus::Failed);
  EXPECT_EQ(last.error, text);
  EXPECT_EQ(last.failed, 1u);
}

TEST(UploadRun, AllFailedReturnsZero) {
  UploadRig rig;
  rig.transport->reply = [](const FakeTransport::Request&) {
    // This failure has no HTTP reply at all, so its text holds the transport's message instead of
    // a code and status.
    return Reply(std::unexpected(HubFailure{HubFailure::Stage::Request, "connection refused"}));
  };
  auto n = rig.picker->upload_batch(rig.md5);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(rig.transport->requests().size(), 3u) << "every part was sent";
  EXPECT_EQ(rig.the_batch().failed.at(1), "上传失败：上传请求失败: connection refused");
  EXPECT_EQ(rig.events.of<IbtEvent::Complete>().at(0).failed, 3u);
}

TEST(UploadRun, UnknownBatch) {
  UploadRig rig;
  const std::uint64_t one[] = {1};
  EXPECT_EQ(rig.picker->upload_batch("nope").error(), "批次不存在: nope");
  EXPECT_EQ(rig.picker->upload_parts("nope", one).error(), "批次不存在: nope");
  EXPECT_EQ(rig.picker->retry_batch("nope", std::nullopt).error(), "批次不存在: nope");
}

TEST(UploadRun, BatchRemovedDuringTheRunStillCompletes) {
  UploadRig rig(1);
  // While the first part is being sent, its file goes and a scan round drops the batch: the
  // other parts fail to cut, nothing more is recorded, and the run still completes.
  std::optional<std::expected<records::ScanSummary, std::string>> round;
  rig.transport->reply = [&](const FakeTransport::Request&) {
    // Guards the removal and the scan so that they happen during the first request only.
    if (!round) {
      fs::remove(rig.file);
      // The round runs from inside a request, so it must be able to finish while the upload is
      // still in progress. The file has to be gone before it starts, or the batch would be kept.
      round = rig.picker->scan_now();
    }
    return test::hub_ok("k");
  };
  auto n = rig.picker->upload_batch(rig.md5);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1u);
  ASSERT_TRUE(round && round->has_value());
  EXPECT_EQ((*round)->removed, 1u);
  EXPECT_FALSE(rig.picker->batch(rig.md5).has_value());
  const auto complete = rig.events.of<IbtEvent::Complete>();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].uploaded, 1u);
  // The two later parts fail after the batch has gone, so these totals cannot be read back from it
  // and must come from the run itself.
  EXPECT_EQ(complete[0].failed, 2u);
  EXPECT_EQ(rig.events.of<IbtEvent::Removed>().size(), 1u);
}

TEST(SortByLapTime, StableAndNaNSafe) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<records::LapPart> parts(5);
  const double times[] = {3, 1, 3, 0.5, 2};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].part_index = i + 1;
    parts[i].lap_time_secs = times[i];
  }
  sort_by_lap_time(parts);
  std::vector<std::uint64_t> order;
  for (const auto& p : parts)
    order.push_back(p.part_index);
  // Parts 1 and 3 share the time 3 and must keep their original order at the end, after 0.5, 1 and
  // 2.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{4, 2, 5, 1, 3}));

  std::vector<records::LapPart> with_nan(40);
  for (std::size_t i = 0; i < with_nan.size(); ++i) {
    with_nan[i].part_index = i;
    // Every third time is NaN. A plain less-than comparison then gives no valid strict weak
    // ordering, which makes a standard sort undefined behaviour.
    with_nan[i].lap_time_secs = i % 3 == 0 ? nan : static_cast<double>(40 - i);
  }
  sort_by_lap_time(with_nan); // must neither crash nor lose parts
  std::set<std::uint64_t> seen;
  for (const auto& p : with_nan)
    seen.insert(p.part_index);
  // The indexes are distinct, so 40 entries in the set prove that no part was lost or overwritten
  // by a duplicate.
  EXPECT_EQ(seen.size(), 40u);
}

} // namespace
} // namespace gridlune::core::picker

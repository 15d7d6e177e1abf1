// Upload runs over the system's HTTP client to the fake hub service: failures and retries,
// the refresh after HTTP 401, progress over a real connection, an unreachable hub, and a
// recorded telemetry file from the folder to the hub, byte for byte as the inspector cuts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "format_ibt/lap_scan.hpp"
#include "gridlune/platform/child_process.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/testkit/fake_services.hpp"
#include "picker_fixture.hpp"

namespace gridlune::core::picker {
namespace {

namespace fs = std::filesystem;
using records::IbtEvent;
using records::UploadStatus;
using testkit::FakeRequest;
using testkit::FakeServices;

// A picker with one scanned file and a logged-in user, ready for upload_batch. The base is built
// before these members, which lets file use telemetry() in its initialiser.
struct HubRig : test::PickerRig {
  std::unique_ptr<FakeServices> hub;
  fs::path file = telemetry() / "race.ibt";
  std::string md5;

  // Static because it runs before any HubRig exists: the first constructor calls it for an
  // argument. A failed start is recorded as a test failure and gives null, so tests assert on the
  // pointer before using it.
  static std::unique_ptr<FakeServices> start_hub() {
    auto started = FakeServices::start();
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    return started ? std::move(*started) : nullptr;
  }

  // Delegates so that the hub is already running when the base is built, as the base needs the
  // hub's address.
  HubRig(std::size_t slot_count, std::vector<std::uint8_t> bytes, std::string base = {})
      : HubRig(slot_count, start_hub(), std::move(bytes), std::move(base)) {}

  // A given base address wins; otherwise the fake's own is used. Reading fake in the base
  // initialiser is fine because bases are initialised before members, so it has not yet been moved
  // into hub.
  HubRig(std::size_t slot_count, std::unique_ptr<FakeServices> fake,
         std::vector<std::uint8_t> bytes, std::string base)
      : PickerRig(slot_count, base.empty() && fake ? fake->hub_base() : base,
                  system_hub_transport()),
        hub(std::move(fake)) {
    test::write_bytes(file, bytes);
    auto s = picker->scan_now();
    EXPECT_TRUE(s.has_value() && s->found == 1);
    // The Ready event of the scan carries the hash that names the batch in later calls. Events are
    // cleared afterwards so that tests see only those of the upload.
    md5 = events.of<IbtEvent::Ready>().at(0).split.source_md5;
    events.clear();
    login();
  }

  // Maps the part index to its failure text.
  std::map<std::uint64_t, std::string> the_batch_failed() const {
    return picker->batch(md5).value().failed;
  }
  // Keeps the part uploads in the order the hub lists them. Needs a running hub, so it is not for
  // a rig built with a null one.
  std::vector<FakeRequest> part_requests() const {
    std::vector<FakeRequest> out;
    auto all = hub->requests();
    EXPECT_TRUE(all.has_value());
    for (auto& r : all.value_or(std::vector<FakeRequest>{})) {
      if (r.path == "/file/ibt")
        out.push_back(r);
    }
    return out;
  }
};

// Parts are numbered from 1, so {2, 60} is part 3. Being the fastest, it is also the first one
// sent, which the retry test relies on.
std::vector<std::uint8_t> three_laps() {
  return test::lap_file_bytes({{0, 90}, {1, 120}, {2, 60}}); // fastest is part 3
}

// Built without a transport, as the program builds it, the picker sends through the system's
// HTTP client.
TEST(HubUpload, WithoutATransportThePartsGoThroughTheSystemClient) {
  auto hub = HubRig::start_hub();
  ASSERT_TRUE(hub);
  test::PickerRig rig(1, hub->hub_base());
  // Borrows the rig's sink, slots, tokens, clock and folders but sets no transport, which is the
  // case under test.
  PickerServices s;
  s.sink = rig.events.sink();
  s.connected = [] { return false; };
  s.upload_slots = rig.slots;
  s.tokens = rig.tokens;
  s.hub_base_url = hub->hub_base();
  s.clock = rig.clock;
  s.folders = rig.folders;
  IbtPicker picker(std::move(s));
  picker.set_scan_dir(rig.telemetry());
  test::write_bytes(rig.telemetry() / "race.ibt", three_laps());
  auto scanned = picker.scan_now();
  ASSERT_TRUE(scanned.has_value() && scanned->found == 1);
  const std::string md5 = rig.events.of<IbtEvent::Ready>().at(0).split.source_md5;
  picker.set_credentials("u1", "token-1");

  auto n = picker.upload_batch(md5);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 3u);
  EXPECT_TRUE(picker.batch(md5).value().failed.empty());
  auto reqs = hub->requests();
  ASSERT_TRUE(reqs.has_value());
  // Counted at the hub, so the three successes are backed by requests that really arrived.
  EXPECT_EQ(std::ranges::count(*reqs, std::string("/file/ibt"), &FakeRequest::path), 3);
}

TEST(HubUpload, OneOfThreeFailsThenIsRetried) {
  HubRig rig(1, three_laps());
  ASSERT_TRUE(rig.hub);
  // The scripted reply is used once, by the first part sent, which is part 3. Its HTTP status is
  // 200, so the failure has to be found in the JSON body.
  ASSERT_TRUE(rig.hub
                  ->script(R"({"path":"/file/ibt","times":1,"status":200,)"
                           R"("json":{"success":false,"code":500,"message":"busy"}})")
                  .has_value());
  auto n = rig.picker->upload_batch(rig.md5);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 2u);
  auto complete = rig.events.of<IbtEvent::Complete>();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].uploaded, 2u);
  EXPECT_EQ(complete[0].failed, 1u);
  EXPECT_EQ(rig.the_batch_failed(),
            (std::map<std::uint64_t, std::string>{{3, R"(上传失败：上传 part 业务失败: code=500 )"
                                                      R"(message=Some("busy") (http 200 OK))"}}));

  rig.events.clear();
  n = rig.picker->retry_batch(rig.md5, std::nullopt);
  ASSERT_TRUE(n.has_value());
  // The call returns what this run sent, 1, while the Complete event below counts the whole batch:
  // the 2 from before plus this one.
  EXPECT_EQ(*n, 1u);
  complete = rig.events.of<IbtEvent::Complete>();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].uploaded, 3u);
  EXPECT_EQ(complete[0].failed, 0u);

  const auto reqs = rig.part_requests();
  ASSERT_EQ(reqs.size(), 4u);
  // With one slot the parts go out one after another: 3 fails, 1 and 2 pass, then the retry sends
  // 3 alone.
  const std::vector<std::string> order = {"3", "1", "2", "3"};
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].query_value("partIndex"), order[i]);
    EXPECT_EQ(reqs[i].query_value("md5"), reqs[i].body_md5) << "the hub got the part whole";
    EXPECT_EQ(reqs[i].query_value("sourceMd5"), rig.md5);
    EXPECT_EQ(reqs[i].query_value("userId"), "u1");
    EXPECT_EQ(reqs[i].header("Content-Type"), "application/octet-stream");
    // The fake reports a digest of the Authorization header, so the expected value is digested the
    // same way.
    EXPECT_EQ(reqs[i].header("Authorization"), testkit::fake_secret_digest("Bearer token-1"));
  }
}

TEST(HubUpload, UnauthorizedThenRefreshThenRetry) {
  HubRig rig(1, test::lap_file_bytes({{1, 60}}));
  ASSERT_TRUE(rig.hub);
  ASSERT_TRUE(rig.hub
                  ->script(R"({"path":"/file/ibt","times":1,"status":401,)"
                           R"("json":{"success":false,"code":401,"message":"expired"}})")
                  .has_value());
  auto n = rig.picker->upload_batch(rig.md5);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1u);
  // Exactly one refresh was asked for, naming the token the hub had refused; the second request
  // then carries token-2.
  EXPECT_EQ(rig.tokens->stale_tokens, std::vector<std::string>{"token-1"});
  const auto reqs = rig.part_requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Authorization"), testkit::fake_secret_digest("Bearer token-1"));
  EXPECT_EQ(reqs[1].header("Authorization"), testkit::fake_secret_digest("Bearer token-2"));
  // The body has to be sent again from its start, not from where the refused request left off.
  EXPECT_EQ(reqs[1].body_md5, reqs[0].body_md5);
  EXPECT_EQ(rig.events.of<IbtEvent::Complete>().at(0).uploaded, 1u);
}

TEST(HubUpload, ProgressOverTheConnection) {
  HubRig rig(1, test::lap_file_bytes({{1, 120}}, 700)); // one part of about 660 KiB
  ASSERT_TRUE(rig.hub);
  ASSERT_EQ(rig.picker->upload_batch(rig.md5).value(), 1u);
  const auto progress = rig.events.of<IbtEvent::Progress>();
  // Guards the front() and back() uses and the loop bounds below.
  ASSERT_GE(progress.size(), 3u);
  const std::uint64_t total = progress.front().part_bytes_total;
  EXPECT_EQ(rig.part_requests().at(0).body_size, total);
  std::uint64_t last = 0;
  std::size_t reports = 0;
  // Skips the first and last events, which are not byte reports: the last one is the Success
  // notice.
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_EQ(progress[i].status, UploadStatus::Uploading);
    // Each report but the last must advance by at least 256 KiB; the last covers whatever remains.
    // For about 660 KiB, two smallest steps reach 512 KiB and leave about 148 KiB.
    EXPECT_GE(progress[i].part_bytes_done - last, i + 2 < progress.size() ? 262'144u : 1u);
    last = progress[i].part_bytes_done;
    ++reports;
  }
  EXPECT_EQ(last, total) << "the last report is the whole part";
  EXPECT_GE(reports, 2u);
  EXPECT_EQ(progress.back().status, UploadStatus::Success);
}

TEST(HubUpload, UnreachableHubFailsEveryPart) {
  // A port that was just free: nothing listens there.
  auto probe = HubRig::start_hub();
  ASSERT_TRUE(probe);
  const std::string dead = probe->hub_base();
  probe->stop();
  // The null hub makes the rig use the dead address; rig.hub stays null in this test.
  HubRig rig(2, nullptr, three_laps(), dead);
  auto n = rig.picker->upload_batch(rig.md5);
  ASSERT_TRUE(n.has_value());
  // Failed parts do not make the call itself an error: it returns a count of 0, and the reasons
  // are kept in the batch.
  EXPECT_EQ(*n, 0u);
  const auto failed = rig.the_batch_failed();
  ASSERT_EQ(failed.size(), 3u);
  for (const auto& [index, text] : failed)
    EXPECT_TRUE(text.starts_with("上传失败：上传请求失败: ")) << text;
}

// Shutting down while the hub sits on a part's reply ends the run at once; that part and the
// parts not yet sent are kept as failed, so a retry of the batch sends them all.
TEST(HubUpload, StoppingEndsAStalledRunAndKeepsItsPartsForARetry) {
#ifdef _WIN32
  // Under Wine, closing the request handle does not end a synchronous call that waits for the
  // reply (it waits for the server); the paced-body case of the HTTP client test covers Windows.
  GTEST_SKIP() << "a stalled reply is not ended by closing the handle under Wine";
#endif
  // One slot, so a single stalled part holds back the other two.
  HubRig rig(1, three_laps());
  ASSERT_TRUE(rig.hub);
  ASSERT_TRUE(rig.hub->script(R"({"path":"/file/ibt","delayMs":120000})").has_value());
  // Declared before the thread that writes it, and read only after join().
  std::expected<std::uint64_t, std::string> n;
  std::jthread run([&] { n = rig.picker->upload_batch(rig.md5); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Stopping too early would miss the case under test, so this waits for the first progress event,
  // for at most 20 seconds.
  while (rig.events.of<IbtEvent::Progress>().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(rig.events.of<IbtEvent::Progress>().empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the part is out; no reply comes
  // The 30 seconds allowed below are well under the scripted reply delay of 120, so a run that
  // waited for the reply would fail.
  const auto start = std::chrono::steady_clock::now();
  rig.picker->stop_uploads();
  run.join();
  // Only a hang is caught here: the request's own time-out is minutes away.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 0u);
  const auto failed = rig.the_batch_failed();
  // One stalled part and two unsent ones, all kept with the same text.
  ASSERT_EQ(failed.size(), 3u);
  for (const auto& [index, text] : failed)
    EXPECT_EQ(text, "上传失败：上传已停止") << index;
  const auto complete = rig.events.of<IbtEvent::Complete>();
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].failed, 3u);
  EXPECT_EQ(rig.part_requests().size(), 1u) << "only the stalled part went out";
}

// Reads the file in binary, so that no line ending is changed before hashing. The extra
// parentheses around the first iterator keep the declaration of bytes from being parsed as a
// function.
std::string file_md5(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return platform::md5_hex(bytes);
}

TEST(HubUpload, RecordedFilesArriveAsTheInspectorCutsThem) {
  auto hub = HubRig::start_hub();
  ASSERT_TRUE(hub);
  // Four slots, so parts may arrive in a different order than they are listed; they are looked up
  // below by hash and index, not by position.
  test::PickerRig rig(4, hub->hub_base(), system_hub_transport());
  for (const char* name : {"amg_redbullring.ibt", "teamjorge_valid_test_file.ibt"})
    fs::copy_file(fs::path(GRIDLUNE_TESTDATA_DIR) / name, rig.telemetry() / name);
  auto round = rig.picker->scan_now();
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(round->found, 2u);
  const auto ready = rig.events.of<IbtEvent::Ready>();
  ASSERT_EQ(ready.size(), 2u);
  rig.login();

  std::size_t total_parts = 0;
  for (const auto& batch : ready) {
    const auto& parts = batch.split.parts;
    ASSERT_FALSE(parts.empty()) << batch.source_path;
    auto n = rig.picker->upload_batch(batch.split.source_md5);
    ASSERT_TRUE(n.has_value()) << n.error();
    EXPECT_EQ(*n, parts.size()) << batch.source_path;
    total_parts += parts.size();

    // The hub's list grows over both batches, so it is fetched again after each upload, and the
    // search has to match the source hash as well as the part index.
    auto reqs = hub->requests();
    ASSERT_TRUE(reqs.has_value());
    for (const auto& part : parts) {
      const std::string index = std::to_string(part.part_index);
      const auto it = std::find_if(reqs->begin(), reqs->end(), [&](const FakeRequest& r) {
        return r.path == "/file/ibt" && r.query_value("sourceMd5") == batch.split.source_md5 &&
               r.query_value("partIndex") == index;
      });
      ASSERT_NE(it, reqs->end()) << batch.source_path << " part " << index;
      // The split's hash was worked out at scan time and the other from the body received, so
      // equality covers both the cutting and the transfer.
      EXPECT_EQ(it->body_md5, part.md5) << batch.source_path << " part " << index;
#ifdef GRIDLUNE_DEV_EXE
      // The inspector cuts the same part from the same file: the hub got exactly those bytes.
      const fs::path out = rig.tmp / ("cut-" + part.md5 + ".ibt");
      // Only for failure messages; the child process gets its arguments as a separate list.
      const std::string command = std::string(GRIDLUNE_DEV_EXE) + " cut " + batch.source_path +
                                  " " + index + " " + out.string();
      auto cut = gridlune::platform::ChildProcess::start(
          GRIDLUNE_DEV_EXE, {"cut", batch.source_path, index, out.string()});
      ASSERT_TRUE(cut.has_value()) << cut.error();
      const auto exit_code = cut->wait();
      ASSERT_TRUE(exit_code.has_value()) << exit_code.error();
      ASSERT_EQ(*exit_code, 0) << command;
      EXPECT_EQ(file_md5(out), it->body_md5) << command;
      EXPECT_EQ(fs::file_size(out), it->body_size) << command;
#endif
    }
  }
  auto reqs = hub->requests();
  ASSERT_TRUE(reqs.has_value());
  // Each part was found above, so an equal total also shows that none was sent twice.
  EXPECT_EQ(std::count_if(reqs->begin(), reqs->end(),
                          [](const FakeRequest& r) { return r.path == "/file/ibt"; }),
            static_cast<std::ptrdiff_t>(total_parts));
}

} // namespace
} // namespace gridlune::core::picker

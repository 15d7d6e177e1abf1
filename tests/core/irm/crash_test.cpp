// The queue across crashes: a child process records and uploads segments while the fake hub
// fails, refuses tokens, drops connections, delays and loses replies, and the test kills it
// (SIGKILL, TerminateProcess) at random moments and starts it again. At the end the hub keeps
// every segment the child recorded exactly once (a part sent again after the hub had taken it is
// recognised by its session and part number), those the kills left out of the queue included;
// nothing is left queued, no uploaded segment or session note is left in irm-recordings, and the
// file outside irm-recordings named in the queue is neither uploaded nor touched.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "gridlune/core/auth/session_store.hpp"
#include "gridlune/core/irm/segment_recovery.hpp"
#include "gridlune/core/records/upload_queue.hpp"
#include "gridlune/platform/child_process.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/testkit/fake_services.hpp"
#include "irm_fixture.hpp"

namespace gridlune::core::irm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::FakeServices;

constexpr int kSegments = 40;
constexpr int kKills = 24;

TEST(UploadQueueCrash, EverySegmentIsUploadedOrQueuedAcrossKills) {
  auto started = FakeServices::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& fake = **started;
  testkit::TempDir tmp{"gridlune-irm-crash"};
  const fs::path root = tmp / "gridlune";
  const fs::path recordings = root / "irm-recordings";
  fs::create_directories(recordings);
  test::put(root / "config.json", R"({"bizServer":")" + fake.api_base() + R"("})");
  auth::store_session(paths::AppPaths(root), records::SessionModel{"not-a-jwt", "rt-0", {}});

  // A queue entry naming a file outside the recordings folder: never sent, never deleted.
  const fs::path outside = root / "outside.irm";
  test::put(outside, "the user's own file");
  const std::string outside_md5 = platform::md5_hex(test::slurp(outside));
  const records::PendingPart stray{outside, test::meta(), 99, 0, 0};
  test::put(root / "irm-upload-queue.json",
            records::PendingPart::write_queue(std::vector{stray}).value());

  // Failures before the hub takes a part (busy, bad gateway, a cut connection) and after it
  // (a slow reply, a lost reply): a kill or a lost reply after the hub has taken a part makes
  // the next run send it again, which the hub must recognise as the same upload.
  const std::string chaos =
      R"([{"path":"/file/irm/part","status":503,"chance":15,"json":{"success":false,"message":"busy"}},)"
      R"({"path":"/file/irm/part","status":502,"chance":8,"body":"<html>bad gateway</html>"},)"
      R"({"path":"/file/irm/part","status":200,"chance":4,"drop":true},)"
      R"({"path":"/file/irm/part","accept":true,"chance":6,"drop":true},)"
      R"({"path":"/file/irm/part","accept":true,"chance":15,"delayMs":400}])";
  const std::string unauthorized =
      R"({"path":"/file/irm/part","times":1,"status":401,"json":{"success":false,"message":"expired"}})";
  ASSERT_TRUE(fake.script(chaos).has_value());

  const auto args = [&](int run) {
    return std::vector<std::string>{root.string(), fake.hub_base(), std::to_string(kSegments),
                                    std::to_string(run), "3"};
  };

  // The queue file must read after every kill.
  const auto note_queue = [&] {
    auto parts = records::PendingPart::read_queue(test::slurp(root / "irm-upload-queue.json"));
    ASSERT_TRUE(parts.has_value()) << "the queue file does not read after a kill";
  };

  std::mt19937 dice(20261217);
  int kills = 0;
  for (int run = 0; run < kKills; ++run) {
    if (run % 3 == 1) {
      // One refused token at a time: a second one left over from a run killed before it met the
      // first would hold the part for a minute (401 after the refresh is final).
      ASSERT_TRUE(fake.clear_scenarios().has_value());
      ASSERT_TRUE(fake.script(chaos).has_value());
      ASSERT_TRUE(fake.script(unauthorized).has_value());
    }
    auto c = platform::ChildProcess::start_piped(GRIDLUNE_SOAK_CHILD_EXE, args(run));
    ASSERT_TRUE(c.has_value()) << c.error();
    // The kill lands a random time after the workers started, however long the start took
    // (seconds under Wine on a busy machine), so every run does some of the work.
    bool ready = false;
    while (auto line = c->read_line(60s)) {
      if (*line == "ready") {
        ready = true;
        break;
      }
    }
    ASSERT_TRUE(ready) << "run " << run << " did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + dice() % 900));
    if (c->running()) {
      c->kill();
      ++kills;
    }
    (void)c->wait();
    note_queue();
  }
  // No more faults: the last run drains the queue. What the hub keeps stays.
  ASSERT_TRUE(fake.clear_scenarios().has_value());
  {
    auto c = platform::ChildProcess::start(GRIDLUNE_SOAK_CHILD_EXE, args(kKills));
    ASSERT_TRUE(c.has_value());
    const auto ended = c->wait_for(150s);
    if (!ended)
      c->kill();
    EXPECT_EQ(ended.value_or(-1), 0) << "the last run did not drain the queue";
  }
  const auto log = fake.requests();
  ASSERT_TRUE(log.has_value()) << log.error();
  const auto kept = fake.irm_parts();
  ASSERT_TRUE(kept.has_value()) << kept.error();

  // What the child recorded: a ledger line per segment, written once its file was closed (or,
  // for a segment the queue never had, once the next start had queued it) and before it is queued.
  std::map<std::string, std::string> recorded; // name -> md5
  std::set<std::string> recorded_md5;
  {
    std::istringstream in(test::slurp(root / "ledger.txt"));
    for (std::string name, md5; in >> name >> md5;) {
      recorded[name] = md5;
      recorded_md5.insert(md5);
    }
  }
  // The hub files a part under its session and part number; segments of different sessions may
  // hold the same bytes (a header and nothing else), so parts are told apart by that key. The
  // child's session of run N is "soak-N", and a segment's part number is its file number.
  using Key = std::pair<std::string, std::string>;
  const auto key_of = [](const std::string& name) -> std::optional<Key> {
    const auto seg = parse_segment_name(name);
    if (!seg || !name.starts_with("soak"))
      return std::nullopt;
    return Key{"soak-" + name.substr(4, name.find('_') - 4), std::to_string(seg->number)};
  };
  std::map<Key, std::vector<std::string>> copies; // key -> md5 of each part the hub keeps
  std::uint64_t resent = 0;                       // uploads of a part the hub already had
  for (const auto& p : *kept) {
    copies[Key{p.session_id, p.part_index}].push_back(p.md5);
    resent += p.receipts > 0 ? p.receipts - 1 : 0;
    EXPECT_TRUE(recorded_md5.contains(p.md5)) << "the hub keeps a part nobody recorded: session "
                                              << p.session_id << " part#" << p.part_index;
  }
  int attempts = 0;
  int refused = 0;
  for (const auto& r : *log) {
    if (r.path != "/file/irm/part")
      continue;
    ++attempts;
    if (r.status != 200 || !r.complete)
      ++refused;
  }
  int recovered = 0;
  int recovered_cut = 0;
  {
    std::istringstream in(test::slurp(root / "recovered.txt"));
    for (std::string name, how; in >> name >> how;) {
      ++recovered;
      recovered_cut += how == "cut" ? 1 : 0;
    }
  }
  int lost = 0;
  int duplicates = 0;
  for (const auto& [name, md5] : recorded) {
    const auto key = key_of(name);
    ASSERT_TRUE(key.has_value()) << name;
    const auto found = copies.find(*key);
    const int n = found == copies.end() ? 0 : static_cast<int>(found->second.size());
    if (n > 0) {
      EXPECT_EQ(found->second.front(), md5) << name << " reached the hub with other bytes";
    }
    if (n == 0) {
      ++lost;
      ADD_FAILURE() << name << " was recorded but never reached the hub";
    }
    if (n > 1) {
      duplicates += n - 1;
      ADD_FAILURE() << name << " is kept " << n << " times by the hub";
    }
  }
  // What stays in irm-recordings: never a recorded segment (uploaded means deleted) nor a session
  // note; only a stub a kill cut off inside its header, which no reader could use.
  int left_behind = 0;
  int stubs = 0;
  for (const auto& e : fs::directory_iterator(recordings)) {
    const std::string name = e.path().filename().string();
    if (recorded.contains(name) || name.ends_with(".session.json")) {
      ++left_behind;
      ADD_FAILURE() << name << " is left in irm-recordings";
    } else {
      ++stubs;
      EXPECT_LT(fs::file_size(e.path()), 200u) << name << " is more than a cut-off header";
    }
  }
  std::cout << "[ crash test ] segments " << recorded.size() << ", kills " << kills
            << ", upload requests " << attempts << ", failed or cut off " << refused
            << ", sent again after the hub had taken them " << resent << ", recovered at start-up "
            << recovered << " (cut back to a whole record " << recovered_cut << "), lost " << lost
            << ", kept twice " << duplicates << ", files left behind " << left_behind
            << ", header stubs left " << stubs << "\n";

  EXPECT_GE(recorded.size(), static_cast<std::size_t>(kSegments));
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(test::slurp(root / "irm-upload-queue.json"), "[]");
  EXPECT_EQ(test::slurp(outside), "the user's own file");
  for (const auto& p : *kept)
    EXPECT_NE(p.md5, outside_md5) << "a file outside irm-recordings was sent";
  EXPECT_GE(kills, 5) << "the kills should land while the child works";
}

} // namespace
} // namespace gridlune::core::irm

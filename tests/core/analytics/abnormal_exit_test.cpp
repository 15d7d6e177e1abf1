// Runs of a separate program, ended from outside or by a fault, and what the next run reports.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "analytics_testing.hpp"
#include "gridlune/core/analytics/analytics.hpp"
#include "gridlune/platform/child_process.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::analytics {
namespace {

using namespace test;

int run_probe(const std::string& mode, const fs::path& folder) {
  auto child = platform::ChildProcess::start(GRIDLUNE_ANALYTICS_PROBE, {mode, folder.string()});
  EXPECT_TRUE(child) << child.error();
  // EXPECT records the failure but does not stop, and ASSERT cannot be used in a function that
  // returns a value. The -1 also differs from 0, yet a caller expecting a nonzero code still fails
  // through the recorded failure.
  if (!child)
    return -1;
  auto code = child->wait();
  EXPECT_TRUE(code) << code.error();
  return code.value_or(-1);
}

std::vector<PendingEvent> queued(const fs::path& folder) {
  auto events = PendingEvent::read_queue(slurp(folder / "events.json"));
  EXPECT_TRUE(events) << events.error();
  // An unreadable queue yields an empty list, so the callers' size assertions stop before
  // events[0] is touched.
  return events.value_or(std::vector<PendingEvent>{});
}

TEST(AbnormalExit, KilledRunIsReportedAtTheNextStart) {
  const gridlune::testkit::TempDir dir("gridlune-abnormal");
  const fs::path folder = dir / "analytics";

  // Started directly because run_probe would block until the child exits, and "hold" sleeps until
  // it is killed.
  auto first = platform::ChildProcess::start(GRIDLUNE_ANALYTICS_PROBE, {"hold", folder.string()});
  ASSERT_TRUE(first) << first.error();
  // Shorter than the probe's own 120 s limit, so the test gives up first. The loop also ends early
  // if the child dies.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!fs::exists(folder / "probe-ready") && first->running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(folder / "probe-ready")) << "the first run never got going";
  first->kill();
  // Waiting makes sure the process is gone before its files are read and the next run starts.
  ASSERT_TRUE(first->wait());

  // The killed run left its marker full and unmarked.
  auto marker = MarkerContent::from_json(slurp(folder / "session.json"));
  // Read before the next run, which empties this file; the start time is needed again below to
  // check the event's detail.
  ASSERT_TRUE(marker) << marker.error();
  EXPECT_FALSE(marker->panic_recorded);
  // No queue exists yet, so the event found later must come from the second run.
  EXPECT_FALSE(fs::exists(folder / "events.json"));

  ASSERT_EQ(run_probe("clean", folder), 0);

  const auto events = queued(folder);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::Crash);
  EXPECT_EQ(events[0].name, "abnormal_exit");
  EXPECT_EQ(events[0].message, "进程未走正常退出流程（未记录到 panic）");
  EXPECT_EQ(events[0].location, "");
  EXPECT_EQ(events[0].detail, "上次运行启动于 " + local_rfc3339(marker->started_at_ms));
  EXPECT_EQ(events[0].value, 0u);
  EXPECT_EQ(slurp(folder / "session.json"), "") << "the second run exited cleanly";

  // The third run finds the emptied marker and adds nothing, so the count stays at 1.
  ASSERT_EQ(run_probe("clean", folder), 0);
  EXPECT_EQ(queued(folder).size(), 1u) << "a clean exit is not reported";
}

TEST(AbnormalExit, FaultReachingTerminateIsQueuedOnceAndNotReportedAgain) {
  const gridlune::testkit::TempDir dir("gridlune-abnormal");
  const fs::path folder = dir / "analytics";

  EXPECT_NE(run_probe("terminate", folder), 0);

  auto marker = MarkerContent::from_json(slurp(folder / "session.json"));
  ASSERT_TRUE(marker) << marker.error();
  // This flag distinguishes the run from the killed one, and the next start adds no abnormal_exit
  // event for it.
  EXPECT_TRUE(marker->panic_recorded);
  auto events = queued(folder);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::Crash);
  EXPECT_EQ(events[0].name, "panic");
  EXPECT_EQ(events[0].message, "探针未捕获的异常");
  // rfind with position 0 tests for a prefix; the call trace after it differs between builds.
  EXPECT_EQ(events[0].detail.rfind("thread 'main' panicked\n探针未捕获的异常\n调用记录:\n", 0), 0u)
      << events[0].detail;

  ASSERT_EQ(run_probe("clean", folder), 0);
  events = queued(folder);
  ASSERT_EQ(events.size(), 1u) << "the reported fault is not reported again as an abnormal exit";
  EXPECT_EQ(events[0].name, "panic");
}

} // namespace
} // namespace gridlune::core::analytics

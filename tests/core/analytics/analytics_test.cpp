#include "gridlune/core/analytics/analytics.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "analytics_testing.hpp"
#include "gridlune/platform/thread.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::analytics {
namespace {

using namespace test;

constexpr std::uint64_t kStart = 1'714'530'030'123;

class AnalyticsTest : public ::testing::Test {
protected:
  std::shared_ptr<Analytics> start(bool nightly = false) {
    AnalyticsOptions options;
    options.clock = clock_;
    options.post = post_.as_post();
    return init_analytics(folder_, nightly, "http://hub.test", std::move(options));
  }

  gridlune::testkit::TempDir dir_{"gridlune-analytics"};
  fs::path folder_ = dir_ / "analytics";
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kStart);
  ScriptedPost post_;
};

TEST_F(AnalyticsTest, FirstStartMakesFolderMarkerAndInstallId) {
  logging::LogCapture capture;
  auto analytics = start(true);
  EXPECT_TRUE(analytics->marker().active());
  EXPECT_EQ(slurp(folder_ / "session.json"),
            R"({"startedAtMs":1714530030123,"appVersion":"1.0.1","panicRecorded":false})");
  EXPECT_EQ(slurp(folder_ / "install-id"), analytics->install_id());
  EXPECT_EQ(analytics->version(), "1.0.1");
  EXPECT_EQ(analytics->device(), "x86_64");
  EXPECT_FALSE(analytics->os().empty());
  EXPECT_TRUE(analytics->nightly());
  EXPECT_EQ(analytics->api_base(), "http://hub.test");
  EXPECT_TRUE(analytics->queue().events().empty());
  EXPECT_TRUE(logged(capture, "WARN", kAnalyticsTarget).empty());

  shutdown_analytics(*analytics);
  EXPECT_EQ(slurp(folder_ / "session.json"), "");
  EXPECT_TRUE(analytics->stop.load());
}

TEST_F(AnalyticsTest, PreviousUncleanRunIsQueuedAsAbnormalExit) {
  write_text(folder_ / "session.json",
             R"({"startedAtMs":1700000000000,"appVersion":"1.0.1","panicRecorded":false})");
  logging::LogCapture capture;
  auto analytics = start();

  EXPECT_EQ(logged(capture, "WARN", kAnalyticsTarget),
            std::vector<std::string>{
                "上次进程未走正常退出流程（未记录到 panic），补报一条 client.crash"});
  const auto events = analytics->queue().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::Crash);
  EXPECT_EQ(events[0].name, "abnormal_exit");
  EXPECT_EQ(events[0].message, "进程未走正常退出流程（未记录到 panic）");
  EXPECT_EQ(events[0].location, "");
  EXPECT_EQ(events[0].detail, "上次运行启动于 " + local_rfc3339(1'700'000'000'000));
  EXPECT_EQ(events[0].value, 0u);
  EXPECT_EQ(events[0].window_start_ms, kStart);

  // It goes out with the next batch.
  clock_->on_sleep = [&] {
    if (clock_->sleeps().size() >= 2)
      analytics->stop = true;
  };
  run_uploader(*analytics);
  ASSERT_EQ(post_.requests().size(), 1u);
  EXPECT_NE(post_.requests()[0].body.find(R"("name":"abnormal_exit")"), std::string::npos);
}

TEST_F(AnalyticsTest, ClientErrorsAreCutMaskedAndMerged) {
  auto analytics = start();
  analytics->set_secret_values({"access-token-0123456789", "refresh-token-abcdefghij"});
  report_client_error(*analytics, std::string(300, 'n'), "请求失败 access-token-0123456789",
                      "api.ts:10:5", "Authorization: Bearer refresh-token-abcdefghij");
  report_client_error(*analytics, std::string(300, 'n'), "请求失败 access-token-0123456789",
                      "api.ts:10:5", "other detail");
  const auto events = analytics->queue().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::Error);
  EXPECT_EQ(events[0].name, std::string(200, 'n'));
  EXPECT_EQ(events[0].message, "请求失败 ***");
  EXPECT_EQ(events[0].detail, "Authorization: ***");
  EXPECT_EQ(events[0].occurrences, 2u);
  EXPECT_LT(events[0].value, 10'000'000u);
  const std::string file = slurp(folder_ / "events.json");
  EXPECT_EQ(file.find("token-0123456789"), std::string::npos) << file;
  EXPECT_EQ(file.find("abcdefghij"), std::string::npos) << file;
}

TEST_F(AnalyticsTest, SecondInstanceStillQueuesButLeavesTheMarker) {
  auto first = start();
  auto second = start();
  EXPECT_TRUE(first->marker().active());
  EXPECT_FALSE(second->marker().active());
  shutdown_analytics(*second);
  EXPECT_EQ(slurp(folder_ / "session.json"),
            R"({"startedAtMs":1714530030123,"appVersion":"1.0.1","panicRecorded":false})");
}

// ---- crash events ----

TEST(PanicEvent, DetailHeadNamesThreadPlaceMessageAndCallStack) {
  platform::PanicInfo info;
  info.message = "frame 7 out of range";
  info.location = platform::SourcePlace{"src/core/irm/capture.cpp", 88, 13};
  info.thread = "gridlune-irm-capture";
  info.backtrace = "  0: capture+0x10 (gridlune-pc)\n  1: main+0x20 (gridlune-pc)";
  const EventDraft d = panic_event(info, 42);
  EXPECT_EQ(d.kind, EventKind::Crash);
  EXPECT_EQ(d.name, "panic");
  EXPECT_EQ(d.message, "frame 7 out of range");
  EXPECT_EQ(d.location, "src/core/irm/capture.cpp:88:13");
  EXPECT_EQ(d.detail, "thread 'gridlune-irm-capture' panicked at src/core/irm/capture.cpp:88:13\n"
                      "frame 7 out of range\n调用记录:\n"
                      "  0: capture+0x10 (gridlune-pc)\n  1: main+0x20 (gridlune-pc)");
  EXPECT_EQ(d.value, 42u);

  platform::PanicInfo bare;
  const EventDraft b = panic_event(bare, 0);
  EXPECT_EQ(b.message, "panic 载荷不是字符串");
  EXPECT_EQ(b.location, "");
  EXPECT_EQ(b.detail, "thread 'unnamed' panicked\npanic 载荷不是字符串\n调用记录:\n");

  platform::PanicInfo long_one;
  long_one.message = std::string(600, 'm');
  long_one.backtrace = std::string(9000, 'b');
  const EventDraft l = panic_event(long_one, 0);
  EXPECT_EQ(l.message.size(), 500u);
  EXPECT_EQ(l.detail, truncate_chars(l.detail, 8000)) << "cut to 8000 characters";
  EXPECT_EQ(truncate_chars(l.detail, 7999).size(), l.detail.size() - 1);
}

TEST(LocalRfc3339, FormsLocalTimeWithOffset) {
  const std::regex with_fraction(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.123[+-]\d\d:\d\d)");
  const std::regex without(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(local_rfc3339(1'714'530'030'123), with_fraction))
      << local_rfc3339(1'714'530'030'123);
  EXPECT_TRUE(std::regex_match(local_rfc3339(1'714'530'030'000), without))
      << local_rfc3339(1'714'530'030'000);
  EXPECT_TRUE(std::regex_match(local_rfc3339(0), without)) << local_rfc3339(0);
  EXPECT_EQ(local_rfc3339(18'446'744'073'709'551'615u), "18446744073709551615 ms（epoch）");
}

#ifndef _WIN32
TEST(LocalRfc3339, ExactInAFixedZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  EXPECT_EQ(local_rfc3339(1'714'530'030'123), "2024-05-01T10:20:30.123+08:00");
  EXPECT_EQ(local_rfc3339(1'714'530'030'000), "2024-05-01T10:20:30+08:00");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(local_rfc3339(0), "1970-01-01T00:00:00+00:00");
  if (old != nullptr)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
#endif

TEST(AbnormalExitEvent, NamesThePreviousStart) {
  const EventDraft d = abnormal_exit_event(1'700'000'000'000);
  EXPECT_EQ(d.kind, EventKind::Crash);
  EXPECT_EQ(d.name, "abnormal_exit");
  EXPECT_EQ(d.message, "进程未走正常退出流程（未记录到 panic）");
  EXPECT_EQ(d.location, "");
  EXPECT_EQ(d.detail, "上次运行启动于 " + local_rfc3339(1'700'000'000'000));
  EXPECT_EQ(d.value, 0u);
}

// ---- the crash hook ----

// Counts the runs of the hook that was installed before ours.
struct PreviousHook {
  std::mutex mutex;
  std::vector<platform::PanicInfo> seen;
  platform::PanicHook hook() {
    return [this](const platform::PanicInfo& info) {
      std::lock_guard lock(mutex);
      seen.push_back(info);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

[[noreturn]] void fail_in_capture(int frame) {
  platform::panic("帧 " + std::to_string(frame) + " 越界");
}

TEST_F(AnalyticsTest, FailureOnANamedThreadIsQueuedWithItsExactHead) {
  auto analytics = start();
  PreviousHook previous;
  const std::weak_ptr<Analytics> weak = analytics;
  const auto prev = previous.hook();
  platform::PanicHook saved = platform::take_panic_hook();
  platform::set_panic_hook([&](const platform::PanicInfo& info) { panic_hook(info, prev, weak); });
  logging::LogCapture capture;

  for (int round = 0; round < 2; ++round) {
    auto t = platform::spawn_thread("gridlune-irm-capture", [] { fail_in_capture(7); });
    ASSERT_TRUE(t);
    t->join();
  }
  platform::set_panic_hook(std::move(saved));

  EXPECT_EQ(previous.count(), 2u) << "the previous hook runs first, once per failure";
  const auto events = analytics->queue().events();
  ASSERT_EQ(events.size(), 1u) << "two like failures within the window fold into one";
  const PendingEvent& e = events[0];
  EXPECT_EQ(e.occurrences, 2u);
  EXPECT_EQ(e.kind, EventKind::Crash);
  EXPECT_EQ(e.name, "panic");
  EXPECT_EQ(e.message, "帧 7 越界");
  const std::regex place(R"(.*analytics_test\.cpp:\d+:\d+)");
  EXPECT_TRUE(std::regex_match(e.location, place)) << e.location;
  const std::string head =
      "thread 'gridlune-irm-capture' panicked at " + e.location + "\n帧 7 越界\n调用记录:\n";
  EXPECT_EQ(e.detail.rfind(head, 0), 0u) << e.detail;
  EXPECT_GT(e.detail.size(), head.size()) << "a call stack follows";
  EXPECT_EQ(logged(capture, "ERROR", kAnalyticsTarget),
            (std::vector<std::string>{"进程 panic：帧 7 越界（位置 " + e.location + "）",
                                      "进程 panic：帧 7 越界（位置 " + e.location + "）"}));
  auto marker = MarkerContent::from_json(slurp(folder_ / "session.json"));
  ASSERT_TRUE(marker);
  EXPECT_TRUE(marker->panic_recorded);
  EXPECT_EQ(marker->started_at_ms, kStart);
}

TEST_F(AnalyticsTest, HookWithTheHandleGoneRunsOnlyThePreviousOne) {
  PreviousHook previous;
  std::weak_ptr<Analytics> weak;
  {
    auto analytics = start();
    weak = analytics;
  }
  platform::PanicInfo info;
  info.message = "late";
  logging::LogCapture capture;
  panic_hook(info, previous.hook(), weak);
  EXPECT_EQ(previous.count(), 1u);
  EXPECT_TRUE(capture.lines().empty());
}

// The one test that installs the process-wide hook (it stays for the rest of this process).
TEST_F(AnalyticsTest, InstallingTwiceChangesNothing) {
  auto analytics = start();
  // Outlives the test: the installed hook keeps calling it.
  static PreviousHook previous;
  (void)platform::take_panic_hook();
  platform::set_panic_hook(previous.hook());

  install_panic_hook(analytics);
  auto other = init_analytics(dir_ / "other", false, "http://hub.test");
  install_panic_hook(other);

  auto t = platform::spawn_thread("worker", [] { throw std::runtime_error("不是 panic()"); });
  ASSERT_TRUE(t);
  t->join();

  EXPECT_EQ(previous.count(), 1u) << "the hook installed before runs exactly once";
  const auto events = analytics->queue().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "不是 panic()");
  EXPECT_EQ(events[0].location, "");
  EXPECT_EQ(events[0].detail.rfind("thread 'worker' panicked\n不是 panic()\n调用记录:\n", 0), 0u);
  EXPECT_TRUE(other->queue().events().empty());
}

TEST_F(AnalyticsTest, UploaderThreadIsNamedAndSends) {
  auto analytics = start();
  track_error(*analytics, "e", "m", "l", "d");
  std::mutex mutex;
  std::condition_variable sent;
  std::string thread;
  clock_->on_sleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  // The POST records which thread made it.
  auto handle = std::make_shared<Analytics>(
      std::make_unique<SessionMarker>(std::nullopt, kStart), load_queue(folder_), "1.0.1",
      "id-12345678", "os", "x86_64", "", "http://hub.test", false, clock_,
      [&](const std::string&, const std::string&) -> std::expected<HttpReply, PostFailure> {
        std::lock_guard lock(mutex);
        thread = platform::current_thread_name();
        sent.notify_all();
        return HttpReply{202, R"({"success":true})"};
      });
  ASSERT_TRUE(spawn_uploader(handle));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(sent.wait_for(lock, std::chrono::seconds(30), [&] { return !thread.empty(); }));
  }
  handle->stop = true;
  EXPECT_EQ(thread, "gridlune-analytics");
}

} // namespace
} // namespace gridlune::core::analytics

#include "gridlune/core/analytics/event_queue.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "analytics_testing.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::analytics {
namespace {

using namespace test;

constexpr std::uint64_t kT0 = 1'700'000'000'000;
constexpr std::uint64_t kMinute = 60'000;

EventDraft draft(std::string name, std::string detail = "d", EventKind kind = EventKind::Error,
                 std::string location = "app.js:1:1", std::uint64_t value = 5) {
  return EventDraft{kind, std::move(name), "message", std::move(location), std::move(detail),
                    value};
}

PendingEvent stored(std::uint64_t id, std::string name, std::uint64_t window_start,
                    std::uint64_t next_retry = 0, std::uint64_t occurrences = 1) {
  return PendingEvent{
      id, EventKind::Error, std::move(name), "message", "app.js:1:1", "d", occurrences,
      5,  window_start,     next_retry};
}

class QueueTest : public ::testing::Test {
protected:
  std::shared_ptr<AnalyticsQueue> fresh() { return load_queue(dir_.path()); }
  std::vector<PendingEvent> on_disk() {
    auto parsed = PendingEvent::read_queue(slurp(dir_ / "events.json"));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(std::vector<PendingEvent>{});
  }
  gridlune::testkit::TempDir dir_{"gridlune-queue"};
};

// ---- merging ----

struct Arrival {
  EventDraft draft;
  std::uint64_t at_ms;
};
struct Expect {
  std::string name;
  std::uint64_t occurrences;
  std::string detail;
  std::uint64_t window_start;
};
struct MergeCase {
  const char* name;
  std::vector<Arrival> arrivals;
  std::vector<Expect> queue;
  friend void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }
};

class MergeTable : public QueueTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTable, FoldsLikeEventsWithinTheirWindow) {
  auto queue = fresh();
  for (const auto& a : GetParam().arrivals)
    enqueue_event(*queue, a.draft, a.at_ms);
  const auto events = queue->events();
  ASSERT_EQ(events.size(), GetParam().queue.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].id, i + 1);
    EXPECT_EQ(events[i].name, GetParam().queue[i].name);
    EXPECT_EQ(events[i].occurrences, GetParam().queue[i].occurrences);
    EXPECT_EQ(events[i].detail, GetParam().queue[i].detail);
    EXPECT_EQ(events[i].window_start_ms, GetParam().queue[i].window_start);
    EXPECT_EQ(events[i].value, 5u);
    EXPECT_EQ(events[i].next_retry_ms, 0u);
  }
  EXPECT_EQ(on_disk(), events) << "every change is written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTable,
    ::testing::Values(
        MergeCase{"FourMinutesLaterMerges",
                  {{draft("e"), kT0}, {draft("e"), kT0 + 4 * kMinute}},
                  {{"e", 2, "d", kT0}}},
        MergeCase{"SixMinutesLaterIsNew",
                  {{draft("e"), kT0}, {draft("e"), kT0 + 6 * kMinute}},
                  {{"e", 1, "d", kT0}, {"e", 1, "d", kT0 + 6 * kMinute}}},
        MergeCase{"WindowEndsAtExactlyFiveMinutes",
                  {{draft("e"), kT0}, {draft("e"), kT0 + 300'000}},
                  {{"e", 1, "d", kT0}, {"e", 1, "d", kT0 + 300'000}}},
        MergeCase{"LastMillisecondOfWindowMerges",
                  {{draft("e"), kT0}, {draft("e"), kT0 + 299'999}},
                  {{"e", 2, "d", kT0}}},
        MergeCase{"DetailAndValueDoNotCount",
                  {{draft("e", "first"), kT0},
                   {draft("e", "second", EventKind::Error, "app.js:1:1", 9), kT0 + 1}},
                  {{"e", 2, "first", kT0}}},
        MergeCase{"ClockBeforeWindowStartMerges",
                  {{draft("e"), kT0}, {draft("e"), kT0 - kMinute}},
                  {{"e", 2, "d", kT0}}},
        MergeCase{"OtherLocationIsNew",
                  {{draft("e"), kT0}, {draft("e", "d", EventKind::Error, "app.js:2:1"), kT0}},
                  {{"e", 1, "d", kT0}, {"e", 1, "d", kT0}}},
        MergeCase{"OtherKindIsNew",
                  {{draft("e"), kT0}, {draft("e", "d", EventKind::Crash), kT0}},
                  {{"e", 1, "d", kT0}, {"e", 1, "d", kT0}}},
        MergeCase{
            "ExpiredMatchDoesNotStopTheWalk",
            {{draft("e"), kT0}, {draft("e"), kT0 + 6 * kMinute}, {draft("e"), kT0 + 7 * kMinute}},
            {{"e", 1, "d", kT0}, {"e", 2, "d", kT0 + 6 * kMinute}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(QueueTest, OccurrencesStopAtTenThousand) {
  AnalyticsQueue queue(dir_ / "events.json", {stored(1, "e", kT0, 0, 9'999)});
  enqueue_event(queue, draft("e"), kT0 + 1);
  EXPECT_EQ(queue.events()[0].occurrences, 10'000u);
  enqueue_event(queue, draft("e"), kT0 + 2);
  EXPECT_EQ(queue.events()[0].occurrences, 10'000u);
  EXPECT_EQ(queue.events().size(), 1u);
}

TEST_F(QueueTest, FullQueueDropsNewEventsButStillMerges) {
  std::vector<PendingEvent> full;
  for (std::uint64_t i = 1; i <= 200; ++i)
    full.push_back(stored(i, "e" + std::to_string(i), kT0));
  AnalyticsQueue queue(dir_ / "events.json", full);
  logging::LogCapture capture;

  enqueue_event(queue, draft("new"), kT0 + 1);
  EXPECT_EQ(queue.events().size(), 200u);
  EXPECT_FALSE(fs::exists(dir_ / "events.json")) << "a dropped event writes nothing";
  EXPECT_EQ(logged(capture, "WARN", kQueueTarget),
            std::vector<std::string>{"埋点队列已满（200 条），丢弃事件 client.error new"});

  enqueue_event(queue, draft("e7"), kT0 + 2);
  EXPECT_EQ(queue.events()[6].occurrences, 2u);
  EXPECT_EQ(on_disk().size(), 200u);
}

// ---- taking and backing off ----

TEST_F(QueueTest, TakesDueEventsInOrderUpToTheMaximum) {
  std::vector<PendingEvent> events;
  for (std::uint64_t i = 1; i <= 62; ++i)
    events.push_back(stored(i, "e" + std::to_string(i), kT0, (i == 2 || i == 61) ? kT0 + 1 : 0));
  AnalyticsQueue queue(dir_ / "events.json", events);

  const auto first = take_due_events(queue, kT0, 50);
  ASSERT_EQ(first.size(), 50u);
  EXPECT_EQ(first[0].id, 1u);
  EXPECT_EQ(first[1].id, 3u) << "an event not yet due is skipped, later due ones are taken";
  EXPECT_EQ(first[49].id, 51u);
  const auto second = take_due_events(queue, kT0, 50);
  ASSERT_EQ(second.size(), 10u);
  EXPECT_EQ(second.front().id, 52u);
  EXPECT_EQ(second.back().id, 62u);
  EXPECT_TRUE(take_due_events(queue, kT0, 50).empty());

  const auto left = queue.events();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].id, 2u);
  EXPECT_EQ(left[1].id, 61u);
  EXPECT_EQ(on_disk(), left) << "taken events leave the file at once";
  EXPECT_EQ(take_due_events(queue, kT0 + 1, 50).size(), 2u);
  EXPECT_TRUE(on_disk().empty());
}

struct Failure {
  bool rate_limited;
  // Expected: kept (with this delay) or dropped (delay 0).
  std::uint64_t delay_ms;
};
struct BackoffCase {
  const char* name;
  std::vector<Failure> failures;
  friend void PrintTo(const BackoffCase& c, std::ostream* os) { *os << c.name; }
};

class BackoffTable : public QueueTest, public ::testing::WithParamInterface<BackoffCase> {};

TEST_P(BackoffTable, DelaysGrowAndOnlyPlainFailuresDrop) {
  AnalyticsQueue queue(dir_ / "events.json", {stored(1, "a", kT0), stored(2, "b", kT0)});
  std::uint64_t now = kT0;
  for (std::size_t i = 0; i < GetParam().failures.size(); ++i) {
    SCOPED_TRACE("failure " + std::to_string(i + 1));
    const auto& f = GetParam().failures[i];
    const auto batch = take_due_events(queue, now, 50);
    ASSERT_EQ(batch.size(), 2u);
    const auto [kept, dropped] = requeue_with_backoff(queue, batch, now, f.rate_limited);
    if (f.delay_ms == 0) {
      EXPECT_EQ(kept, 0u);
      EXPECT_EQ(dropped, 2u);
      EXPECT_TRUE(queue.events().empty());
      EXPECT_EQ(queue.attempts(1), 0u) << "a dropped event's count is forgotten";
      return;
    }
    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(dropped, 0u);
    const auto events = queue.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 1u);
    EXPECT_EQ(events[0].next_retry_ms, now + f.delay_ms);
    EXPECT_EQ(on_disk(), events);
    EXPECT_TRUE(take_due_events(queue, now + f.delay_ms - 1, 50).empty()) << "not due early";
    now += f.delay_ms;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackoffTable,
    ::testing::Values(
        BackoffCase{"ThreeRetriesThenDropped",
                    {{false, 30'000}, {false, 300'000}, {false, 1'800'000}, {false, 0}}},
        BackoffCase{"RateLimitedNeverDropped",
                    {{true, 30'000},
                     {true, 300'000},
                     {true, 1'800'000},
                     {true, 1'800'000},
                     {true, 1'800'000}}},
        BackoffCase{
            "RateLimitCountsTowardsTheDelay",
            {{true, 30'000}, {false, 300'000}, {true, 1'800'000}, {true, 1'800'000}, {false, 0}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(QueueTest, RequeuedBatchGoesInFrontAndMayPassTheCap) {
  std::vector<PendingEvent> events;
  for (std::uint64_t i = 1; i <= 200; ++i)
    events.push_back(stored(i, "e" + std::to_string(i), kT0));
  AnalyticsQueue queue(dir_ / "events.json", events);
  const auto batch = take_due_events(queue, kT0, 50);
  for (int i = 0; i < 50; ++i)
    enqueue_event(queue, draft("later" + std::to_string(i)), kT0 + 1);
  ASSERT_EQ(queue.events().size(), 200u);

  requeue_with_backoff(queue, batch, kT0 + 2, false);

  const auto after = queue.events();
  ASSERT_EQ(after.size(), 250u);
  EXPECT_EQ(after[0].id, 1u);
  EXPECT_EQ(after[49].id, 50u);
  EXPECT_EQ(after[50].id, 51u);
  EXPECT_EQ(after.back().name, "later49");
  EXPECT_EQ(after.back().id, 250u) << "new ids continue after the largest";
}

TEST_F(QueueTest, AcceptedAndRejectedBatchesForgetTheirCounts) {
  AnalyticsQueue queue(dir_ / "events.json", {stored(1, "a", kT0), stored(2, "b", kT0)});
  auto batch = take_due_events(queue, kT0, 50);
  requeue_with_backoff(queue, batch, kT0, false);
  EXPECT_EQ(queue.attempts(1), 1u);
  batch = take_due_events(queue, kT0 + 30'000, 1);
  forget_attempts(queue, batch);
  EXPECT_EQ(queue.attempts(1), 0u);
  EXPECT_EQ(queue.attempts(2), 1u);
  batch = take_due_events(queue, kT0 + 30'000, 1);
  EXPECT_EQ(drop_batch(queue, batch), 1u);
  EXPECT_EQ(queue.attempts(2), 0u);
  EXPECT_TRUE(queue.events().empty());
}

// ---- the file ----

TEST_F(QueueTest, WritesTheExactCompactArray) {
  auto queue = fresh();
  EXPECT_FALSE(fs::exists(dir_ / "events.json")) << "loading writes nothing";
  enqueue_event(*queue, EventDraft{EventKind::Crash, "panic", "消息 \"x\"", "a.cpp:1:2", "d\n1", 7},
                kT0);
  EXPECT_EQ(slurp(dir_ / "events.json"),
            R"([{"id":1,"kind":"client.crash","name":"panic","message":"消息 \"x\"",)"
            R"("location":"a.cpp:1:2","detail":"d\n1","occurrences":1,"value":7,)"
            R"("windowStartMs":1700000000000,"nextRetryMs":0}])");
  take_due_events(*queue, kT0, 50);
  EXPECT_EQ(slurp(dir_ / "events.json"), "[]");
}

TEST_F(QueueTest, LoadMakesEveryEventDueAndContinuesNumbering) {
  write_text(
      dir_ / "events.json",
      R"([{"id":3,"kind":"client.error","name":"a","message":"m","location":"l","detail":"d",)"
      R"("occurrences":0,"value":1,"windowStartMs":5,"nextRetryMs":99999999999999},)"
      R"({"nextRetryMs":0,"windowStartMs":5,"value":1,"occurrences":20000,"detail":"d",)"
      R"("location":"l","message":"m","name":"b","kind":"client.crash","id":9,"extra":1},)"
      R"([5,"client.error","c","m","l","d",3,1,5,7]])");
  logging::LogCapture capture;
  auto queue = fresh();
  const auto events = queue->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "a");
  EXPECT_EQ(events[0].occurrences, 1u);
  EXPECT_EQ(events[0].next_retry_ms, 0u);
  EXPECT_EQ(events[1].occurrences, 10'000u);
  EXPECT_EQ(events[2].occurrences, 3u);
  EXPECT_EQ(events[2].next_retry_ms, 0u);
  EXPECT_TRUE(capture.lines().empty());
  enqueue_event(*queue, draft("new"), kT0);
  EXPECT_EQ(queue->events().back().id, 10u) << "ids 3, 9, 5 give next id 10";
}

struct BadFileCase {
  const char* name;
  std::string content;
  std::string warning; // the beginning of the parse warning
  friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }
};

class BadQueueFile : public QueueTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadQueueFile, IsSetAsideWithAWarningBeforeAnythingOverwritesIt) {
  write_text(dir_ / "events.json", GetParam().content);
  logging::LogCapture capture;

  auto queue = fresh();

  EXPECT_TRUE(queue->events().empty());
  const auto warnings = logged(capture, "WARN", kQueueTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("events.json 无法读取（" + GetParam().warning, 0), 0u) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("），已移至 " + (dir_ / "events.json.bad").string()))
      << warnings[0];
  EXPECT_EQ(slurp(dir_ / "events.json.bad"), GetParam().content);
  enqueue_event(*queue, draft("after"), kT0);
  EXPECT_EQ(on_disk().size(), 1u);
  EXPECT_EQ(slurp(dir_ / "events.json.bad"), GetParam().content) << "the bad file survives";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadQueueFile,
    ::testing::Values(
        BadFileCase{"InvalidJson", "[{\"id\":1,", ""},
        BadFileCase{"NotAnArray", "{}", "invalid type: map, expected a sequence"},
        BadFileCase{"MissingKey",
                    R"([{"id":1,"kind":"client.error","name":"a","message":"m","location":"l",)"
                    R"("occurrences":1,"value":1,"windowStartMs":5,"nextRetryMs":0}])",
                    "missing field `detail`"},
        BadFileCase{"UnknownKind",
                    R"([{"id":1,"kind":"client.warn","name":"a","message":"m","location":"l",)"
                    R"("detail":"d","occurrences":1,"value":1,"windowStartMs":5,"nextRetryMs":0}])",
                    "unknown variant `client.warn`"},
        BadFileCase{"NotUtf8", "[\xff]", ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(QueueTest, UnreadableFileIsSetAsideToo) {
  // A folder where the file should be cannot be read as a file on any system.
  fs::create_directories(dir_ / "events.json" / "inner");
  logging::LogCapture capture;

  auto queue = fresh();

  EXPECT_TRUE(queue->events().empty());
  const auto warnings = logged(capture, "WARN", kQueueTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("events.json 无法读取（", 0), 0u) << warnings[0];
  EXPECT_TRUE(fs::is_directory(dir_ / "events.json.bad" / "inner"));
  enqueue_event(*queue, draft("after"), kT0);
  EXPECT_EQ(on_disk().size(), 1u);
}

TEST_F(QueueTest, WriteFailureKeepsTheQueueInMemory) {
  write_text(dir_ / "blocked", "a file where the folder should be");
  auto queue = load_queue(dir_ / "blocked");
  logging::LogCapture capture;
  enqueue_event(*queue, draft("e"), kT0);
  EXPECT_EQ(queue->events().size(), 1u);
  const auto warnings = logged(capture, "WARN", kQueueTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("写入埋点队列失败: ", 0), 0u) << warnings[0];
}

// ---- drafts ----

struct CutCase {
  const char* name;
  std::string text;
  std::size_t n;
  std::string expected;
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class TruncateChars : public ::testing::TestWithParam<CutCase> {};

TEST_P(TruncateChars, CutsByCharactersNotBytes) {
  EXPECT_EQ(truncate_chars(GetParam().text, GetParam().n), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TruncateChars,
    ::testing::Values(CutCase{"Empty", "", 3, ""}, CutCase{"Shorter", "ab", 3, "ab"},
                      CutCase{"Exact", "abc", 3, "abc"}, CutCase{"Ascii", "abcdef", 3, "abc"},
                      CutCase{"Chinese", "崩溃报告测试", 4, "崩溃报告"},
                      CutCase{"Mixed", "a崩b溃c", 3, "a崩b"},
                      CutCase{"FourByteCharacters", "😀😁😂", 2, "😀😁"}, CutCase{"Zero", "abc", 0, ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(EventDraft, TextsAreCutToTheirLimitsInCharacters) {
  std::string long_chinese;
  for (int i = 0; i < 600; ++i)
    long_chinese += "错";
  const EventDraft d = new_event_draft(EventKind::Error, std::string(300, 'n'), long_chinese,
                                       std::string(201, 'l'), std::string(9000, 'x'), 20'000'000);
  EXPECT_EQ(d.name, std::string(200, 'n'));
  EXPECT_EQ(d.message.size(), 500u * 3) << "500 characters of three bytes each";
  EXPECT_EQ(d.message, long_chinese.substr(0, 1500));
  EXPECT_EQ(d.location, std::string(200, 'l'));
  EXPECT_EQ(d.detail, std::string(8000, 'x'));
  EXPECT_EQ(d.value, 10'000'000u);
}

TEST(EventDraft, SecretsAreMaskedBeforeTheCut) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
  const std::vector<std::string> known{"refresh-token-value-123"};
  const EventDraft d =
      new_event_draft(EventKind::Error, "auth", "token " + jwt + " expired", "",
                      std::string(7990, 'x') + " refresh-token-value-123", 1, known);
  EXPECT_EQ(d.message, "token *** expired");
  EXPECT_EQ(d.detail, std::string(7990, 'x') + " ***") << "masked first, so no prefix survives";
}

TEST(EventDraft, InvalidBytesBecomeReplacementCharacters) {
  const EventDraft d = new_event_draft(EventKind::Error, "n\xff", "m", "", "", 0);
  EXPECT_EQ(d.name, "n\xEF\xBF\xBD");
}

} // namespace
} // namespace gridlune::core::analytics

// The analytics queue (events.json), the upload body and the crash marker.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gridlune/core/records/analytics.hpp"

namespace gridlune::records {
namespace {

// The detail mixes a newline, a tab and the control character 0x1f to exercise JSON escaping. The
// hex escape stands last in its literal because it would absorb any hex digits after it.
PendingEvent crash_event() {
  return PendingEvent{41,
                      EventKind::Crash,
                      "panic",
                      "index out of range",
                      "src/core/irm/manager.cpp:120:9",
                      "thread main panicked\n\tat step 2\x1f",
                      3,
                      10000000,
                      1700000000000,
                      1700000060000};
}

// Complements the crash event with a non-ASCII message, which must reach the JSON unescaped, and
// an empty detail, which must still be written.
PendingEvent error_event() {
  return PendingEvent{42, EventKind::Error, "chart", "无法绘制", "LapChart.vue", "", 1,
                      5,  1700000000500,    0};
}

constexpr std::string_view kCrashText =
    R"({"id":41,"kind":"client.crash","name":"panic","message":"index out of range",)"
    R"("location":"src/core/irm/manager.cpp:120:9","detail":"thread main panicked\n\tat step )"
    R"(2\u001f","occurrences":3,"value":10000000,"windowStartMs":1700000000000,)"
    R"("nextRetryMs":1700000060000})";
// A default event has the error kind, and its empty strings and zeros are written out rather than
// omitted.
constexpr std::string_view kEmptyText =
    R"({"id":0,"kind":"client.error","name":"","message":"","location":"","detail":"",)"
    R"("occurrences":0,"value":0,"windowStartMs":0,"nextRetryMs":0})";

// Checks the exact text in both directions, so member order and the absence of spaces are part of
// the stored form. An empty queue is written as an empty array, not as an empty text.
TEST(PendingEventForm, WritesAndReadsTheQueue) {
  const std::vector<PendingEvent> queue{crash_event(), PendingEvent{}};
  const std::string text = "[" + std::string(kCrashText) + "," + std::string(kEmptyText) + "]";
  EXPECT_EQ(PendingEvent::write_queue(queue), text);
  EXPECT_EQ(PendingEvent::read_queue(text), queue);
  EXPECT_EQ(PendingEvent::from_json(kCrashText), crash_event());
  EXPECT_EQ(PendingEvent::write_queue({}), "[]");
  EXPECT_EQ(PendingEvent::read_queue("[]"), std::vector<PendingEvent>{});
}

// Three spellings must give the same event: the kind as an object with a null value, the members
// in reverse order with an unknown one to ignore, and a bare array whose values follow the field
// order.
TEST(PendingEventForm, ReadsKindFormsOutOfRangeCountsAndArrayForm) {
  PendingEvent e;
  e.id = 1;
  e.kind = EventKind::Crash;
  e.name = "n";
  e.occurrences = 20000; // the queue corrects the counts after loading
  const std::string_view texts[] = {
      R"({"id":1,"kind":{"client.crash":null},"name":"n","message":"","location":"",)"
      R"("detail":"","occurrences":20000,"value":0,"windowStartMs":0,"nextRetryMs":0})",
      R"({"nextRetryMs":0,"windowStartMs":0,"value":0,"occurrences":20000,"detail":"",)"
      R"("location":"","message":"","name":"n","kind":"client.crash","id":1,"extra":[null]})",
      R"([1,"client.crash","n","","","",20000,0,0,0])",
  };
  for (const auto text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PendingEvent::from_json(text), e);
  }
  e.occurrences = 0;
  e.kind = EventKind::Error;
  EXPECT_EQ(PendingEvent::from_json(R"([1,"client.error","n","","","",0,0,0,0])"), e);
}

// Pairs an input with the complete error text, position included, so a change in wording or column
// fails the test. Both the queue and the marker tests use it.
struct FaultCase {
  std::string_view text;
  std::string_view error;
};

// One bad event makes the whole queue unreadable.
TEST(PendingEventForm, QueueFaultsWithPositions) {
  // Columns count from 1 and point at the last character read. In the first case the text before
  // the kind takes 16 characters and the quoted variant 14, hence column 30. A bad number is
  // reported at its last digit, a missing field at the closing brace, and column 0 means nothing
  // was consumed.
  const FaultCase cases[] = {
      {R"([{"id":1,"kind":"client.Crash","name":"n","message":"m","location":"l","detail":"d",)"
       R"("occurrences":1,"value":0,"windowStartMs":0,"nextRetryMs":0}])",
       "unknown variant `client.Crash`, expected `client.error` or `client.crash` at line 1 "
       "column 30"},
      {R"([{"id":1,"kind":"crash","name":"n","message":"m","location":"l","detail":"d",)"
       R"("occurrences":1,"value":0,"windowStartMs":0,"nextRetryMs":0}])",
       "unknown variant `crash`, expected `client.error` or `client.crash` at line 1 column 23"},
      {R"([{"id":1,"kind":1,"name":"n"}])", "expected value at line 1 column 17"},
      {R"([{"id":1,"kind":{"client.crash":1},"name":"n"}])",
       "invalid type: integer `1`, expected unit at line 1 column 33"},
      {R"([{"id":1,"kind":"client.error","name":"n","message":"m","location":"l","detail":"d",)"
       R"("occurrences":-1,"value":0,"windowStartMs":0,"nextRetryMs":0}])",
       "invalid value: integer `-1`, expected u64 at line 1 column 100"},
      {R"([{"id":1,"kind":"client.error","name":"n","message":"m","location":"l","detail":"d",)"
       R"("occurrences":1,"value":0,"nextRetryMs":0}])",
       "missing field `windowStartMs` at line 1 column 126"},
      {R"([[1,"client.error","n","m","l","d",1,0,0]])",
       "invalid length 9, expected struct PendingEvent with 10 elements at line 1 column 41"},
      {R"([{"id":1,"name":null}])", "invalid type: null, expected a string at line 1 column 20"},
      {R"([{"id":1,"id":2}])", "duplicate field `id` at line 1 column 13"},
      {R"({"id":1})", "invalid type: map, expected a sequence at line 1 column 0"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = PendingEvent::read_queue(c.text);
    // This has to be a fatal check: reading the error of a result that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The uploaded form leaves out the id, the window start and the next retry time, which stay in the
// local queue. The remaining members keep the order they have there.
TEST(EventBatchForm, SendsPayloadViewsOfTheQueuedEvents) {
  const std::vector<PendingEvent> queued{crash_event(), error_event()};
  const auto payloads = to_event_payloads(queued);
  ASSERT_EQ(payloads.size(), 2u);
  constexpr std::string_view kCrashPayload =
      R"({"kind":"client.crash","name":"panic","message":"index out of range",)"
      R"("location":"src/core/irm/manager.cpp:120:9","detail":"thread main panicked\n\tat step )"
      R"(2\u001f","occurrences":3,"value":10000000})";
  constexpr std::string_view kErrorPayload =
      R"({"kind":"client.error","name":"chart","message":"无法绘制","location":"LapChart.vue",)"
      R"("detail":"","occurrences":1,"value":5})";
  EXPECT_EQ(to_json(payloads[0]), kCrashPayload);
  EXPECT_EQ(to_json(payloads[1]), kErrorPayload);

  const EventBatch batch{"6f1c2d3e-0000-4000-8000-000000000001",
                         "pc",
                         "1.0.1",
                         "nightly",
                         "Windows 11 Pro 23H2",
                         "x86_64",
                         "",
                         payloads};
  EXPECT_EQ(batch.to_json(),
            R"({"installId":"6f1c2d3e-0000-4000-8000-000000000001","client":"pc",)"
            R"("appVersion":"1.0.1","channel":"nightly","os":"Windows 11 Pro 23H2",)"
            R"("device":"x86_64","locale":"","events":[)" +
                std::string(kCrashPayload) + "," + std::string(kErrorPayload) + "]}");
  // An empty batch still writes all its members, with an empty array for the events.
  EXPECT_EQ(EventBatch{}.to_json(), R"({"installId":"","client":"","appVersion":"","channel":"",)"
                                    R"("os":"","device":"","locale":"","events":[]})");

  // The member `events` written into an object the caller opened.
  Writer w;
  w.begin_object();
  // The call writes both the key and the array, so it needs an object that is already open, and
  // the caller must close that object afterwards.
  EventPayload::events_field(w, payloads);
  w.end_object();
  EXPECT_EQ(w.text(), R"({"events":[)" + std::string(kCrashPayload) + "," +
                          std::string(kErrorPayload) + "]}");
}

// The marker follows the same reading rules as the queue: object or array form, with no defaults
// for absent members. A missing panicRecorded is therefore an error and is not taken as false.
TEST(MarkerContentForm, WritesReadsAndFaults) {
  const MarkerContent full{1700000000000, "1.0.1", true};
  constexpr std::string_view kFull =
      R"({"startedAtMs":1700000000000,"appVersion":"1.0.1","panicRecorded":true})";
  constexpr std::string_view kEmpty = R"({"startedAtMs":0,"appVersion":"","panicRecorded":false})";
  EXPECT_EQ(full.serialize(), kFull);
  EXPECT_EQ(MarkerContent::from_json(kFull), full);
  EXPECT_EQ(MarkerContent{}.serialize(), kEmpty);
  EXPECT_EQ(MarkerContent::from_json(kEmpty), MarkerContent{});
  EXPECT_EQ(MarkerContent::from_json(R"([1700000000000,"1.0.1",true])"), full);

  // Types are not converted: a quoted number is no integer and 1 is no boolean. In the second case
  // the opening brace, the key and its colon take 15 characters and the quoted digit 3, which
  // gives column 18.
  const FaultCase cases[] = {
      {R"({"startedAtMs":1700000000000,"appVersion":"1.0.1"})",
       "missing field `panicRecorded` at line 1 column 50"},
      {R"({"startedAtMs":"1","appVersion":"1.0.1","panicRecorded":false})",
       "invalid type: string \"1\", expected u64 at line 1 column 18"},
      {R"({"startedAtMs":1,"appVersion":"v","panicRecorded":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 51"},
      {R"([1,"v"])", "invalid length 2, expected struct MarkerContent with 3 elements at line 1 "
                     "column 7"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = MarkerContent::from_json(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

} // namespace
} // namespace gridlune::records

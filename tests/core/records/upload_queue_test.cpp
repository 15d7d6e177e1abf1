// The IRM upload queue file: PendingPart with its IrmPartMeta.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "gridlune/core/records/upload_queue.hpp"

namespace gridlune::records {
namespace {

// A typical part with different values in each field, so swapped fields would show. The Windows
// path and the quoted name need escaping when written, while the "ü" stays as UTF-8.
PendingPart full_part() {
  return PendingPart{"C:\\iRacing\\irm-recordings\\s-123_part3.irm",
                     IrmPartMeta{"s-123", "Max \"M\" Müller", "Spa-Francorchamps", "163", "4711",
                                 "228", "70000001"},
                     3, 2, 1700000000123};
}

// The numbers are the largest each field can hold: 4294967295 is 2^32 - 1 and 18446744073709551615
// is 2^64 - 1. The latter exceeds the signed 64-bit range and cannot be held exactly by a double,
// so handling it through either type would change it.
PendingPart max_part() {
  PendingPart p;
  p.path = "/rec/a.irm";
  p.meta = IrmPartMeta{"s", "d", "t", "1", "2", "3", "4"};
  p.part_index = 4294967295u;
  p.attempts = 4294967295u;
  p.next_retry_ms = 18446744073709551615u;
  return p;
}

// Expected texts of the parts, kept as constants because the queue tests join them into longer
// texts. They fix the key names, the field order and the absence of spaces.
constexpr std::string_view kFullText =
    R"({"path":"C:\\iRacing\\irm-recordings\\s-123_part3.irm","meta":{"session_id":"s-123",)"
    R"("driver_name":"Max \"M\" Müller","track_name":"Spa-Francorchamps","track_id":"163",)"
    R"("season_id":"4711","series_id":"228","subsession_id":"70000001"},"part_index":3,)"
    R"("attempts":2,"next_retry_ms":1700000000123})";
// The fault table depends on this text's length of 178 characters: in "[" + text + "]]" the list
// closes at column 180, and the extra bracket is reported at column 181.
constexpr std::string_view kEmptyText =
    R"({"path":"","meta":{"session_id":"","driver_name":"","track_name":"","track_id":"",)"
    R"("season_id":"","series_id":"","subsession_id":""},"part_index":0,"attempts":0,)"
    R"("next_retry_ms":0})";
constexpr std::string_view kMaxText =
    R"({"path":"/rec/a.irm","meta":{"session_id":"s","driver_name":"d","track_name":"t",)"
    R"("track_id":"1","season_id":"2","series_id":"3","subsession_id":"4"},)"
    R"("part_index":4294967295,"attempts":4294967295,"next_retry_ms":18446744073709551615})";

// Tests single parts first, then the same parts as one queue, so a failure shows whether the part
// or the list around it is at fault.
TEST(PendingPartForm, WritesAndReadsBack) {
  struct Case {
    const char* name;
    PendingPart part;
    std::string_view text;
  };
  const Case cases[] = {
      {"full", full_part(), kFullText},
      {"empty", PendingPart{}, kEmptyText},
      {"largest numbers", max_part(), kMaxText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.part.serialize(), c.text);
    EXPECT_EQ(PendingPart::from_json(c.text), c.part);
  }

  // The queue text is the parts' own texts in order, joined by commas without spaces. The order
  // must survive reading as well, since vectors compare element by element.
  const std::vector<PendingPart> queue{full_part(), PendingPart{}, max_part()};
  const std::string text = "[" + std::string(kFullText) + "," + std::string(kEmptyText) + "," +
                           std::string(kMaxText) + "]";
  EXPECT_EQ(PendingPart::write_queue(queue), text);
  EXPECT_EQ(PendingPart::read_queue(text), queue);
  // An empty queue is written as a list, not as empty text. This matters because the reader
  // refuses empty text, as the fault cases show.
  EXPECT_EQ(PendingPart::write_queue({}), "[]");
  EXPECT_EQ(PendingPart::read_queue(" [ ]\n"), std::vector<PendingPart>{});
}

TEST(PendingPartForm, ReadsArrayFormsAndSkipsUnknownKeys) {
  // Starts from max_part for its path and meta, then replaces the large numbers so that the texts
  // below stay short.
  PendingPart p = max_part();
  p.part_index = 1;
  p.attempts = 0;
  p.next_retry_ms = 0;
  // The array and object forms can be mixed, with either one used for meta inside either one for
  // the part. The last text puts the keys in reverse and adds "partIndex" and "Path"; both are
  // unknown keys, so the index stays 1 rather than 9 and the path is not replaced by /x.
  const std::string_view texts[] = {
      R"(["/rec/a.irm",["s","d","t","1","2","3","4"],1,0,0])",
      R"(["/rec/a.irm",{"subsession_id":"4","series_id":"3","season_id":"2","track_id":"1",)"
      R"("track_name":"t","driver_name":"d","session_id":"s"},1,0,0])",
      R"({"next_retry_ms":0,"attempts":0,"part_index":1,"partIndex":9,"size":123,)"
      R"("meta":["s","d","t","1","2","3","4"],"Path":"/x","path":"/rec/a.irm"})",
  };
  for (const auto text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PendingPart::from_json(text), p);
  }
}

// A path with no UTF-8 text cannot be written; the whole queue text then fails, so the caller
// keeps the previous file.
TEST(PendingPartForm, PathWithoutUtf8FailsTheWholeQueue) {
  PendingPart bad = full_part();
  // No UTF-8 form: bytes that are not UTF-8 (Linux), an unpaired surrogate (Windows).
#ifdef _WIN32
  bad.path = std::filesystem::path(std::wstring(L"/rec/") + wchar_t(0xDC00) + L".irm");
#else
  // The bytes 0xff and 0xfe occur in no valid UTF-8 text. The dot after them also ends the hex
  // escape, which would otherwise take in any hex digits that follow.
  bad.path = std::string("/rec/\xff\xfe.irm");
#endif
  EXPECT_EQ(bad.serialize().error(), "path contains invalid UTF-8 characters");
  // The good part comes first on purpose: although it can be written, the result is the error
  // alone and not a shortened queue.
  const std::vector<PendingPart> queue{full_part(), bad};
  EXPECT_EQ(PendingPart::write_queue(queue).error(), "path contains invalid UTF-8 characters");
}

// Owns its text, because the joined cases are temporaries that a view would outlive.
struct FaultCase {
  std::string text; // some are built from the texts above
  std::string_view error;
};

// One bad element makes the whole queue unreadable.
TEST(PendingPartForm, QueueFaultsWithPositions) {
  const FaultCase cases[] = {
      {R"([{"path":"/rec/a.irm","meta":{"session_id":"s","driver_name":"d","track_name":"t",)"
       R"("track_id":"1","season_id":"2","series_id":"3"},"part_index":1,"attempts":0,)"
       R"("next_retry_ms":0}])",
       "missing field `subsession_id` at line 1 column 129"},
      {R"([{"path":"/rec/a.irm","meta":{"session_id":"s","driver_name":"d","track_name":"t",)"
       R"("track_id":123,"season_id":"2","series_id":"3","subsession_id":"4"},"part_index":1,)"
       R"("attempts":0,"next_retry_ms":0}])",
       "invalid type: integer `123`, expected a string at line 1 column 96"},
      {R"([{"path":"/rec/a.irm","meta":{"session_id":"s","driver_name":"d","track_name":"t",)"
       R"("track_id":"1","season_id":"2","series_id":"3","subsession_id":"4"},)"
       R"("part_index":4294967296,"attempts":0,"next_retry_ms":0}])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 173"},
      {R"([{"path":"/rec/a.irm","meta":{"session_id":"s","driver_name":"d","track_name":"t",)"
       R"("track_id":"1","season_id":"2","series_id":"3","subsession_id":"4"},)"
       R"("part_index":1,"attempts":-1,"next_retry_ms":0}])",
       "invalid value: integer `-1`, expected u32 at line 1 column 178"},
      {R"([{"path":"/rec/a.irm","meta":{"session_id":"s","driver_name":"d","track_name":"t",)"
       R"("track_id":"1","season_id":"2","series_id":"3","subsession_id":"4"},)"
       R"("part_index":1,"attempts":0,"next_retry_ms":1.5}])",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 197"},
      {R"([{"path":"/rec/a.irm","meta":{"session_id":"s","driver_name":"d","track_name":"t",)"
       R"("track_id":"1","season_id":"2","series_id":"3","subsession_id":"4"},)"
       R"("partIndex":1,"attempts":0,"next_retry_ms":0}])",
       "missing field `part_index` at line 1 column 195"},
      {R"([["/rec/a.irm",["s","d","t","1","2","3","4"],1,0]])",
       "invalid length 4, expected struct PendingPart with 5 elements at line 1 column 49"},
      {R"([["/a",["s","d","t","1","2","3"],1,0,0]])",
       "invalid length 6, expected struct IrmPartMeta with 7 elements at line 1 column 32"},
      {R"([{"path":5}])", "invalid type: integer `5`, expected path string at line 1 column 10"},
      {R"([{"path":"/a","meta":null}])",
       "invalid type: null, expected struct IrmPartMeta at line 1 column 25"},
      {R"([{"path":"/a","path":"/b"}])", "duplicate field `path` at line 1 column 20"},
      {"[" + std::string(kFullText) + ",\n" +
           R"({"path":"/rec/a.irm","meta":{"session_id":"s"},"part_index":1,"attempts":0,)"
           R"("next_retry_ms":0}])",
       "missing field `driver_name` at line 2 column 46"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {" \n {\"path\":\"/a\"}", "invalid type: map, expected a sequence at line 2 column 1"},
      {R"("x")", "invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[" + std::string(kEmptyText) + "]]", "trailing characters at line 1 column 181"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The result is either the whole queue or one error, so the readable first part in the
    // two-line case is not returned.
    const auto r = PendingPart::read_queue(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

} // namespace
} // namespace gridlune::records

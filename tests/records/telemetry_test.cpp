// File and lap summaries: exact texts, the reading rules of the interface's arguments, and the
// read-back of floats written as null.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gridlune/records/telemetry.hpp"
#include "gridlune/records/text_reader.hpp"

namespace gridlune::records {
namespace {

// The members are plain data and nothing is calculated from them. The display text is merely
// consistent with the duration: 1:32.500 is 60 + 32.5 = 92.5 seconds.
TelemetryLapInfo sample_lap() {
  return TelemetryLapInfo{1,      100,
                          5499,   92.5,
                          251.25, 180.0,
                          50.0,   2.5,
                          true,   {LapFlag::OutLap, LapFlag::PitIn},
                          0,      "Lap 2 \xC2\xB7 1:32.500"};
}

// Holds one lap with flags and one without, a negative track id and a negative fuel consumption,
// so signs and empty lists must survive the round trip.
TelemetryFileInfo sample_file() {
  TelemetryLapInfo best{2, 5500, 10999, 91.25, 260.0, 185.5, 47.5, -12.75, true, {}, 1, "Lap 3"};
  return TelemetryFileInfo{"C:\\iRacing\\telemetry\\spa.ibt",
                           "spa.ibt",
                           "Spa",
                           -163,
                           "porsche911",
                           "Driver",
                           60,
                           {0.0, 33.3, 66.6},
                           {sample_lap(), best}};
}

// Serves both as the expected output for sample_lap() and as the input that the argument tests
// below modify, so it must contain every key of a lap.
constexpr const char* kLapText =
    R"({"lapNumber":1,"startFrame":100,"endFrame":5499,"durationSeconds":92.5,"maxSpeed":251.25,)"
    R"("avgSpeed":180.0,"fuelStart":50.0,"fuelConsumed":2.5,"hasFuel":true,)"
    R"("flags":["OUT_LAP","PIT_IN"],"isBestLap":0,"displayText":"Lap 2 · 1:32.500"})";

constexpr const char* kBestLapText =
    R"({"lapNumber":2,"startFrame":5500,"endFrame":10999,"durationSeconds":91.25,)"
    R"("maxSpeed":260.0,"avgSpeed":185.5,"fuelStart":47.5,"fuelConsumed":-12.75,"hasFuel":true,)"
    R"("flags":[],"isBestLap":1,"displayText":"Lap 3"})";

// Builds the expected file text from the two lap texts, so a change in how a lap is written has to
// be made only in those constants.
std::string file_text() {
  return std::string(R"({"filePath":"C:\\iRacing\\telemetry\\spa.ibt","displayName":"spa.ibt",)") +
         R"("trackName":"Spa","trackId":-163,"car":"porsche911","driver":"Driver","tickRate":60,)" +
         R"("trackSectors":[0.0,33.3,66.6],"laps":[)" + kLapText + "," + kBestLapText + "]}";
}

constexpr const char* kEmptyFileText =
    R"({"filePath":"","displayName":"","trackName":"","trackId":0,"car":"","driver":"",)"
    R"("tickRate":0,"trackSectors":[],"laps":[]})";

TEST(TelemetryRecords, FullAndEmptyRoundTrip) {
  EXPECT_EQ(*sample_file().to_json(), file_text());
  // The comparison by == works because the sample has no NaN, which never equals itself; the test
  // for non-finite floats has to use isnan instead.
  EXPECT_EQ(*TelemetryFileInfo::from_json(file_text()), sample_file());
  EXPECT_EQ(*TelemetryFileInfo{}.to_json(), kEmptyFileText);
  EXPECT_EQ(*TelemetryFileInfo::from_json(kEmptyFileText), TelemetryFileInfo{});

  Writer w;
  sample_lap().serialize(w);
  EXPECT_EQ(w.text(), kLapText);
  EXPECT_EQ(*TelemetryLapInfo::from_json(kLapText), sample_lap());

  // Two elements are needed to show the separating comma; the empty list below must give [] and
  // not an empty text.
  const TelemetryFileInfo files[] = {TelemetryFileInfo{}, TelemetryFileInfo{}};
  EXPECT_EQ(TelemetryFileInfo::list_to_json(files),
            std::string("[") + kEmptyFileText + "," + kEmptyFileText + "]");
  EXPECT_EQ(TelemetryFileInfo::list_to_json({}), "[]");
}

TEST(TelemetryRecords, FlagsAndFieldIds) {
  Writer w;
  w.begin_object();
  // The function writes the "flags" key together with its array, so it has to be called inside an
  // open object.
  serialize_flag_list(w, std::vector<LapFlag>{LapFlag::OffTrack, LapFlag::PitOut});
  w.end_object();
  EXPECT_EQ(w.text(), R"({"flags":["OFF_TRACK","PIT_OUT"]})");

  // Names are matched exactly, including case, and the error lists the accepted ones.
  EXPECT_EQ(*lap_flag_from_name("PIT_IN"), LapFlag::PitIn);
  EXPECT_EQ(lap_flag_from_name("pit_in").error(),
            "unknown variant `pit_in`, expected one of `OUT_LAP`, `OFF_TRACK`, `PIT_IN`, "
            "`PIT_OUT`");

  // A flag may also come as an object with the flag's name as its single key and null as its
  // value.
  EXPECT_EQ(*lap_flag_from_json(R"( {"PIT_OUT":null} )"), LapFlag::PitOut);
  // The text reader adds a position, here the closing quote: nine letters and two quotes end at
  // column 11. An error from an already parsed value, as below, carries no position.
  EXPECT_EQ(lap_flag_from_json(R"("Off_Track")").error(),
            "unknown variant `Off_Track`, expected one of `OUT_LAP`, `OFF_TRACK`, `PIT_IN`, "
            "`PIT_OUT` at line 1 column 11");
  EXPECT_EQ(*lap_flag_from_value(Value::string("OUT_LAP")), LapFlag::OutLap);
  EXPECT_EQ(lap_flag_from_value(Value::number(std::uint64_t{0})).error(),
            "invalid type: integer `0`, expected string or map");

  // Ids follow the declaration order from 0, and an unknown key gets the number of fields, 9 for a
  // file and 12 for a lap. Inserting a field therefore shifts the ids after it. The lookup
  // distinguishes case.
  EXPECT_EQ(TelemetryFileInfo::field_id("filePath"), 0u);
  EXPECT_EQ(TelemetryFileInfo::field_id("laps"), 8u);
  EXPECT_EQ(TelemetryFileInfo::field_id("FilePath"), 9u);
  EXPECT_EQ(TelemetryLapInfo::field_id("lapNumber"), 0u);
  EXPECT_EQ(TelemetryLapInfo::field_id("displayText"), 11u);
  EXPECT_EQ(TelemetryLapInfo::field_id("other"), 12u);
}

// A lap as the interface sends it back: every key required, no conversions between kinds.
TEST(TelemetryRecords, LapArgumentReadingRules) {
  // Takes the valid lap text, replaces, adds or removes a single key, and reads the result as a
  // command argument. Since the rest of the lap stays valid, an error can only come from that key.
  const auto with = [](std::string_view key, std::string_view value) {
    auto v = parse_value(kLapText);
    Object o = v->as_object();
    if (value.empty()) {
      // Removal is done by copying every other key into a new object, which keeps their order.
      Object without;
      for (const auto& [k, val] : o)
        if (k != key)
          without.set(k, val);
      o = without;
    } else {
      o.set(std::string(key), *parse_value(value));
    }
    Object payload;
    payload.set("lap", Value(o));
    return lap_arg_from_value(InvokePayload::from_json(Value(payload)), "extract_series", "lap");
  };
  const std::string prefix = "invalid args `lap` for command `extract_series`: ";
  // isBestLap takes any number that fits in 8 bits, so 255 reads and 256 does not. An integer is
  // accepted for a floating-point member, as with 92, but 3.0 is refused for an integer one. An
  // unknown key is ignored.
  const struct {
    const char* key;
    const char* value; // empty: the key is removed
    const char* error; // empty: reads
  } cases[] = {
      {"isBestLap", "true", "invalid type: boolean `true`, expected u8"},
      {"isBestLap", "2", ""},
      {"isBestLap", "255", ""},
      {"isBestLap", "256", "invalid value: integer `256`, expected u8"},
      {"hasFuel", "1", "invalid type: integer `1`, expected a boolean"},
      {"displayText", "", "missing field `displayText`"},
      {"lapNumber", "3.0", "invalid type: floating point `3.0`, expected i32"},
      {"startFrame", "-1", "invalid value: integer `-1`, expected u64"},
      {"durationSeconds", "92", ""},
      {"durationSeconds", "\"92\"", "invalid type: string \"92\", expected f64"},
      {"flags", "[\"out_lap\"]",
       "unknown variant `out_lap`, expected one of `OUT_LAP`, `OFF_TRACK`, `PIT_IN`, `PIT_OUT`"},
      {"flags", "null", "invalid type: null, expected a sequence"},
      {"extra", "{\"x\":[1]}", ""},
  };
  for (const auto& c : cases) {
    auto r = with(c.key, c.value);
    // Tests the first character because comparing the pointer with "" would compare addresses, not
    // texts.
    if (*c.error == '\0') {
      EXPECT_TRUE(r.has_value()) << c.key << " " << c.value << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.key << " " << c.value;
      EXPECT_EQ(r.error(), prefix + c.error);
    }
  }
  // Reading without an error is not enough: the integer 92 must arrive as 92.0, and the 2 must be
  // kept as it is and not reduced to 1.
  EXPECT_EQ(with("durationSeconds", "92")->duration_seconds, 92.0);
  EXPECT_EQ(with("isBestLap", "2")->is_best_lap, 2);

  // Without startFrame and endFrame the first in declaration order is named.
  auto v = parse_value(R"({"lap":{"lapNumber":1}})");
  // The payload has only the key "lap", so asking for "mainLap" reports a missing argument. The
  // next check finds the argument and reports a missing field inside it.
  EXPECT_EQ(lap_arg_from_value(InvokePayload::from_json(*v), "extract_delta", "mainLap").error(),
            "invalid args `mainLap` for command `extract_delta`: command extract_delta missing "
            "required key mainLap");
  EXPECT_EQ(lap_arg_from_value(InvokePayload::from_json(*v), "extract_delta", "lap").error(),
            "invalid args `lap` for command `extract_delta`: missing field `startFrame`");
  v = parse_value(R"({"lap":null})");
  // The prefix can be reused because the command and the argument name are the same as in the
  // table above.
  EXPECT_EQ(lap_arg_from_value(InvokePayload::from_json(*v), "extract_series", "lap").error(),
            prefix + "invalid type: null, expected struct TelemetryLapInfo");
}

TEST(TelemetryRecords, FileArgumentArrayForm) {
  auto obj = parse_value(file_text());
  Array items;
  // In array form the position alone identifies a member, so this list has to follow the
  // declaration order. The laps inside remain objects, which shows that the two forms can be
  // mixed.
  for (const char* key : {"filePath", "displayName", "trackName", "trackId", "car", "driver",
                          "tickRate", "trackSectors", "laps"})
    items.push_back(*obj->find(key));
  Object payload;
  payload.set("file", Value(items));
  auto r = file_arg_from_value(InvokePayload::from_json(Value(payload)), "extract_series", "file");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, sample_file());

  // Drops the laps, leaving 8 of 9 elements. No position is reported because the value was parsed
  // beforehand.
  items.pop_back();
  payload.set("file", Value(items));
  EXPECT_EQ(file_arg_from_value(InvokePayload::from_json(Value(payload)), "extract_series", "file")
                .error(),
            "invalid args `file` for command `extract_series`: invalid length 8, expected struct "
            "TelemetryFileInfo with 9 elements");
  payload.set("file", Value::string("x"));
  EXPECT_EQ(file_arg_from_value(InvokePayload::from_json(Value(payload)), "extract_series", "file")
                .error(),
            "invalid args `file` for command `extract_series`: invalid type: string \"x\", "
            "expected struct TelemetryFileInfo");
}

TEST(TelemetryRecords, TextReaderRules) {
  // Gives the error text, or a marker for success, so that accepted and refused inputs can be
  // compared in the same way.
  const auto err = [](const std::string& text) {
    auto r = TelemetryFileInfo::from_json(text);
    return r ? std::string("<no error>") : r.error();
  };
  std::string short_array = R"(["p","d","t",1,"c","d",60,[]])";
  // Column 29 is the closing bracket, where the reader learns that the ninth element is absent.
  EXPECT_EQ(err(short_array),
            "invalid length 8, expected struct TelemetryFileInfo with 9 elements at line 1 "
            "column 29");
  EXPECT_EQ(err(R"(["p","d","t",1,"c","d",60,[],[]])"), "<no error>");
  // A tenth element is not a length error: the reader has all it needs after nine and complains
  // about what stands at column 33, the surplus 1.
  EXPECT_EQ(err(R"(["p","d","t",1,"c","d",60,[],[],1])"),
            "trailing characters at line 1 column 33");
  EXPECT_EQ(err(R"(["p","d","t",1,"c","d",60,["1"],[]])"),
            "invalid type: string \"1\", expected f64 at line 1 column 30");
  // The file array is complete here; it is the nested lap that ends after 11 elements, and column
  // 57 is its own closing bracket.
  EXPECT_EQ(err(R"(["p","d","t",1,"c","d",60,[],[[1,0,0,1,1,1,1,1,true,[],0]]])"),
            "invalid length 11, expected struct TelemetryLapInfo with 12 elements at line 1 "
            "column 57");
  // The inserted key makes "laps" occur twice. The error points at the end of the second key,
  // before its value is read: column 117 in the original text plus the 10 inserted characters
  // gives 127.
  std::string dup = kEmptyFileText;
  dup.insert(1, R"("laps":[],)");
  EXPECT_EQ(err(dup), "duplicate field `laps` at line 1 column 127");
}

// Floats that were not finite are written as null and read back as NaN, so a lap with one
// NaN sample can be sent back by the interface and a stored summary stays usable.
TEST(TelemetryRecords, NonFiniteFloatsWriteNullAndReadBackAsNaN) {
  TelemetryFileInfo f = sample_file();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  f.laps[0].max_speed = nan;
  // Infinity is written as null too, so it comes back as NaN; the read-back tells only that the
  // value was not finite.
  f.laps[0].fuel_consumed = std::numeric_limits<double>::infinity();
  f.track_sectors[1] = nan;
  const std::string text = *f.to_json();
  EXPECT_NE(text.find(R"("maxSpeed":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("fuelConsumed":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("trackSectors":[0.0,null,66.6])"), std::string::npos);

  auto back = TelemetryFileInfo::from_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::isnan(back->laps[0].max_speed));
  EXPECT_TRUE(std::isnan(back->laps[0].fuel_consumed));
  EXPECT_TRUE(std::isnan(back->track_sectors[1]));
  // Writing the read-back record gives the same text, so repeated saving and loading changes
  // nothing further.
  EXPECT_EQ(*back->to_json(), text);

  // The same lap goes through the argument reader, which works on parsed values instead of text
  // and must treat null the same way.
  Object payload;
  payload.set("lap", *parse_value(*to_json(f.laps[0])));
  auto lap = lap_arg_from_value(InvokePayload::from_json(Value(payload)), "extract_series", "lap");
  ASSERT_TRUE(lap.has_value()) << lap.error();
  EXPECT_TRUE(std::isnan(lap->max_speed));
}

TEST(TelemetryRecords, MetaScanProgress) {
  // The outer parentheses keep the commas in the braces from being taken as separators between
  // macro arguments.
  EXPECT_EQ((MetaScanProgress{12, 3, 10, 1, true}.to_json()),
            R"({"total":12,"newCount":3,"succeeded":10,"failed":1,"finished":true})");
  EXPECT_EQ(MetaScanProgress{}.to_json(),
            R"({"total":0,"newCount":0,"succeeded":0,"failed":0,"finished":false})");
}

} // namespace
} // namespace gridlune::records

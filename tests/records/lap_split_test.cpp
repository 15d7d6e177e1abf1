// Lap scan records: exact texts of full and empty instances.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gridlune/records/lap_split.hpp"

namespace gridlune::records {
namespace {

// Works for any record with a serialize(Writer&) member and returns the finished text, so records
// that are normally written inside another can be checked alone.
std::string text_of(const auto& record) {
  Writer w;
  record.serialize(w);
  return w.take();
}

constexpr const char* kMd5 = "0123456789abcdef0123456789abcdef";

TEST(LapSplitRecords, LapPart) {
  // The values are given by position, so they depend on the declaration order of the members. The
  // frame count fits the range: 5600 - 100 = 5500. The best-lap mark is written as the number 1,
  // not as true.
  const LapPart part{
      3,    100, 5600, 5500, 91.666, 10.5, -2.25, true, {LapFlag::OffTrack, LapFlag::PitIn},
      kMd5, 2,   1};
  EXPECT_EQ(text_of(part),
            R"({"sourceLap":3,"frameStart":100,"frameEnd":5600,"frameCount":5500,)"
            R"("lapTimeSecs":91.666,"fuelStart":10.5,"fuelConsumed":-2.25,"hasFuel":true,)"
            R"("flags":["OFF_TRACK","PIT_IN"],"md5":"0123456789abcdef0123456789abcdef",)"
            R"("partIndex":2,"isBestLap":1})");
  // Floating-point members write 0.0 and integer members 0, which keeps the two kinds apart even
  // at zero.
  EXPECT_EQ(text_of(LapPart{}),
            R"({"sourceLap":0,"frameStart":0,"frameEnd":0,"frameCount":0,"lapTimeSecs":0.0,)"
            R"("fuelStart":0.0,"fuelConsumed":0.0,"hasFuel":false,"flags":[],"md5":"",)"
            R"("partIndex":0,"isBestLap":0})");
  LapPart nan_time;
  nan_time.lap_time_secs = std::nan("");
  EXPECT_NE(text_of(nan_time).find(R"("lapTimeSecs":null,)"), std::string::npos);
}

// Picks values that strain the writer: -70000000001 does not fit in 32 bits, the driver's name
// contains quotes that must be escaped, and the car number is a text although it looks like a
// number.
IbtFileMeta sample_meta() {
  return IbtFileMeta{"Circuit de Spa-Francorchamps",
                     "spa",
                     "Grand Prix Pits",
                     163,
                     228,
                     4321,
                     -5,
                     -70000000001,
                     0,
                     7,
                     "Race",
                     "RACE",
                     "Porsche 911 GT3 R",
                     "porsche911rgt3",
                     169,
                     2708,
                     "Driver \"Quick\"",
                     123456,
                     "7",
                     12,
                     137.125};
}

// Expected alone and again as the fileMeta member of a split, so a new or reordered field is
// changed here once for both.
constexpr const char* kMetaText =
    R"({"trackName":"Circuit de Spa-Francorchamps","trackShortName":"spa",)"
    R"("trackConfig":"Grand Prix Pits","trackId":163,"seriesId":228,"seasonId":4321,)"
    R"("sessionId":-5,"subsessionId":-70000000001,"leagueId":0,"raceWeek":7,"eventType":"Race",)"
    R"("sessionName":"RACE","carScreenName":"Porsche 911 GT3 R","carPath":"porsche911rgt3",)"
    R"("carId":169,"carClassId":2708,"driverName":"Driver \"Quick\"","driverUserId":123456,)"
    R"("carNumber":"7","lapBestLap":12,"lapBestLapTime":137.125})";

// The two best-lap members are null when unset, while the other numbers fall back to 0.
constexpr const char* kEmptyMetaText =
    R"({"trackName":"","trackShortName":"","trackConfig":"","trackId":0,"seriesId":0,)"
    R"("seasonId":0,"sessionId":0,"subsessionId":0,"leagueId":0,"raceWeek":0,"eventType":"",)"
    R"("sessionName":"","carScreenName":"","carPath":"","carId":0,"carClassId":0,)"
    R"("driverName":"","driverUserId":0,"carNumber":"","lapBestLap":null,"lapBestLapTime":null})";

TEST(LapSplitRecords, IbtFileMeta) {
  EXPECT_EQ(text_of(sample_meta()), kMetaText);
  EXPECT_EQ(text_of(IbtFileMeta{}), kEmptyMetaText);
  IbtFileMeta not_finite = sample_meta();
  // Infinity has no JSON form either and becomes null, just like NaN. The searched text ends with
  // the closing brace, so it also requires this to be the last member.
  not_finite.lap_best_lap_time = -std::numeric_limits<double>::infinity();
  EXPECT_NE(text_of(not_finite).find(R"("lapBestLapTime":null})"), std::string::npos);
}

// IbtSplit writes its members into the object of the `ready` event, after the event's own.
TEST(LapSplitRecords, IbtSplitIsFlattenedIntoTheCallersObject) {
  IbtSplit split{"spa.ibt", kMd5, "2026-12-17T10:30:00+08:00", 11000, 60, sample_meta(), {}};
  split.parts.push_back(
      LapPart{1, 0, 5500, 5500, 92.0, 0, 0, false, {LapFlag::OutLap}, kMd5, 1, 0});
  split.parts.push_back(LapPart{2, 5500, 11000, 5500, 91.0, 0, 0, false, {}, kMd5, 2, 1});
  Writer w;
  // The caller opens and closes the object; serialize adds only keys and values. After the
  // caller's own members it must begin with a comma, as seen between autoUpload and sourceFile.
  w.begin_object();
  w.key("type");
  w.string("ready");
  w.key("sourcePath");
  w.string("C:\\t\\spa.ibt");
  w.key("autoUpload");
  w.boolean(false);
  split.serialize(w);
  w.end_object();
  EXPECT_EQ(
      w.text(),
      std::string(R"({"type":"ready","sourcePath":"C:\\t\\spa.ibt","autoUpload":false,)") +
          R"("sourceFile":"spa.ibt","sourceMd5":")" + kMd5 +
          R"(","splitAt":"2026-12-17T10:30:00+08:00","sourceFrameCount":11000,"tickRate":60,)" +
          R"("fileMeta":)" + kMetaText + R"(,"parts":[)" + text_of(split.parts[0]) + "," +
          text_of(split.parts[1]) + "]}");

  Writer empty;
  // With nothing written before it, the same call must begin without a comma, and a split without
  // laps still writes an empty parts array.
  empty.begin_object();
  IbtSplit{}.serialize(empty);
  empty.end_object();
  EXPECT_EQ(empty.text(),
            std::string(R"({"sourceFile":"","sourceMd5":"","splitAt":"","sourceFrameCount":0,)") +
                R"("tickRate":0,"fileMeta":)" + kEmptyMetaText + R"(,"parts":[]})");
}

TEST(LapSplitRecords, SplitLapResult) {
  // The bytes are written as an array of decimal numbers, not as encoded text.
  EXPECT_EQ(*(SplitLapResult{{73, 66, 84, 0}, kMd5}.to_json()),
            std::string(R"({"bytes":[73,66,84,0],"md5":")") + kMd5 + "\"}");
  EXPECT_EQ(*SplitLapResult{}.to_json(), R"({"bytes":[],"md5":""})");
  // One of each byte value, 0 to 255, goes through writing and reading, which covers numbers of
  // one, two and three digits and both ends of the range.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i)
    all[i] = static_cast<std::uint8_t>(i);
  const std::string text = *SplitLapResult{all, ""}.to_json();
  auto back = from_json<SplitLapResult>(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->bytes, all);
}

} // namespace
} // namespace gridlune::records

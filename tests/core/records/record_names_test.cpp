// The inspector's record table (`gridlune-dev json RECORD FILE`) for the configuration, session,
// envelope, queue, status and analytics records: each name reads its record and writes it back.
#include <gtest/gtest.h>

#include <string_view>

#include "gridlune/core/records/registry.hpp"

namespace gridlune::records {
namespace {

// One row of the table test: the record's name, a text to read and the exact compact text expected
// back. The views point at string literals, so they stay valid for the whole test.
struct Case {
  std::string_view name;
  std::string_view input;
  std::string_view compact;
};

TEST(RecordTable, ReadsAndWritesBackByName) {
  // Inputs mostly differ from the expected output, so a reader that merely echoed its text would
  // fail. SessionModel reads the array ["a","r",null] and comes back as an object with named keys.
  // UserModel writes null for texts that were absent, while AppConfigPatch leaves absent fields
  // out and even takes the short array [true]. FsResponse.ibt keeps `code`; FsResponse.irm skips
  // it as an unknown key.
  const Case cases[] = {
      {"AppConfigPatch", "[true]", R"({"uploadTelemetry":true})"},
      {"AppConfig",
       R"({"uploadTelemetry":true,"irmModuleEnabled":true,"irmUploadRateLimitBytes":1,)"
       R"("bizServer":"b","fsServer":"f","telemetryDir":"t","launchAtLogin":false,)"
       R"("minimizeToTrayOnStartup":false,"closeBehavior":"hide","updateChannel":"nightly"})",
       R"({"uploadTelemetry":true,"irmModuleEnabled":true,"irmUploadRateLimitBytes":1,)"
       R"("bizServer":"b","fsServer":"f","telemetryDir":"t","launchAtLogin":false,)"
       R"("minimizeToTrayOnStartup":false,"closeBehavior":"hide","updateChannel":"nightly"})"},
      {"SessionModel", R"(["a","r",null])",
       R"({"accessToken":"a","refreshToken":"r","user":null})"},
      {"UserModel", R"({"userId":"u","irId":1,"bindStatus":2,"memberType":3,"status":4})",
       R"({"userId":"u","email":null,"nickName":null,"avatarUrl":null,"irId":1,"bindStatus":2,)"
       R"("bindTime":null,"memberType":3,"memberExpire":null,"status":4,"lastLoginTime":null,)"
       R"("lastLoginIp":null})"},
      {"RefreshResponse", R"({"success":true})", R"({"success":true,"message":null,"data":null})"},
      {"RefreshData", R"({"accessToken":"a"})",
       R"({"accessToken":"a","refreshToken":null,"user":null})"},
      {"FsResponse.ibt", R"({"success":true,"code":[1],"data":{"key":"k"}})",
       R"({"success":true,"code":[1],"message":null,"data":{"key":"k"}})"},
      {"FsResponse.irm", R"({"success":true,"code":[1],"data":{"id":"i"}})",
       R"({"success":true,"message":null,"data":{"id":"i"}})"},
      {"UploadKey", R"(["k"])", R"({"key":"k"})"},
      {"PutData", R"(["i"])", R"({"id":"i"})"},
      {"ApiResponse", R"({"success":false})", R"({"success":false,"data":null})"},
      {"AcceptedData", R"({"accepted":3})", R"({"accepted":3})"},
      {"IrmPartMeta", R"(["a","b","c","d","e","f","g"])",
       R"({"session_id":"a","driver_name":"b","track_name":"c","track_id":"d","season_id":"e",)"
       R"("series_id":"f","subsession_id":"g"})"},
      {"PendingPart[]", "[]", "[]"},
      {"PendingEvent[]", "[]", "[]"},
      {"MarkerContent", R"([1,"v",true])",
       R"({"startedAtMs":1,"appVersion":"v","panicRecorded":true})"},
      {"IracingStatus", R"([true,true])", R"({"connected":true,"supported":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordEntry* e = find_record(c.name);
    // The assertion leaves the test on an unknown name, because the next line dereferences the
    // entry.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->read_write(c.input, Layout::Compact), c.compact);
  }

  const RecordEntry* patch = find_record("AppConfigPatch");
  ASSERT_NE(patch, nullptr);
  // `indented` is a property of the entry, while the layout used is the one passed to read_write.
  // The flag and the indented text are therefore checked separately.
  EXPECT_TRUE(patch->indented);
  EXPECT_EQ(patch->read_write(R"({"closeBehavior":"hide"})", Layout::Indented),
            "{\n  \"closeBehavior\": \"hide\"\n}");
  const RecordEntry* session = find_record("SessionModel");
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->indented);
  // No null check is needed here, since the loop above has already asserted that UserModel is
  // found.
  EXPECT_FALSE(find_record("UserModel")->indented);
  // A missing field is reported at the brace that closes the object: {"accessToken":"a"} is 19
  // characters long, hence column 19.
  EXPECT_EQ(session->read_write(R"({"accessToken":"a"})", Layout::Compact).error().text(),
            "missing field `refreshToken` at line 1 column 19");
}

// The inspector's names of the analysis records read their text and write it back.
TEST(RecordTable, AnalysisRecordsByName) {
  // TelemetryLapInfo shows number types surviving the trip: 6, 7 and -8 belong to floating point
  // fields and come back as 6.0, 7.0 and -8.0, while lapNumber and isBestLap stay whole.
  // SplitLapResult shows that output follows the record's field order, not the input's, as md5
  // comes in first and goes out last.
  const struct {
    std::string_view name;
    std::string_view input;
    std::string_view compact;
  } cases[] = {
      {"TelemetryFileInfo[]", "[]", "[]"},
      {"TelemetryLapInfo", R"([1,2,3,4.5,null,6,7,-8,true,["PIT_OUT"],1,"t"])",
       R"({"lapNumber":1,"startFrame":2,"endFrame":3,"durationSeconds":4.5,"maxSpeed":null,)"
       R"("avgSpeed":6.0,"fuelStart":7.0,"fuelConsumed":-8.0,"hasFuel":true,"flags":["PIT_OUT"],)"
       R"("isBestLap":1,"displayText":"t"})"},
      {"MetaScanProgress", "[1,2,3,4,true]",
       R"({"total":1,"newCount":2,"succeeded":3,"failed":4,"finished":true})"},
      {"SplitLapResult", R"({"md5":"m","bytes":[1,2]})", R"({"bytes":[1,2],"md5":"m"})"},
      {"TrackSection[]", R"([[1,2,true,"Turn1"]])",
       R"([{"startTime":1.0,"endTime":2.0,"isTurn":true,"name":"Turn1"}])"},
      {"ConvertResult", R"(["a","b",1,365,365])",
       R"({"ibtPath":"a","ldPath":"b","frameCount":1,"channelCount":365,"sampleCount":365})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordEntry* e = find_record(c.name);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->indented);
    EXPECT_EQ(e->read_write(c.input, Layout::Compact), c.compact);
  }
  // The name without brackets is a separate entry for a single record. There "[]" is the array
  // form of the struct with no elements and fails at its closing bracket, column 2, whereas
  // "TelemetryFileInfo[]" reads the same text as an empty list.
  EXPECT_EQ(find_record("TelemetryFileInfo")->read_write("[]", Layout::Compact).error().text(),
            "invalid length 0, expected struct TelemetryFileInfo with 9 elements at line 1 "
            "column 2");
  // An unknown name gives a null pointer and no error text, so callers have to test the result
  // before using it.
  EXPECT_EQ(find_record("NoSuchRecord"), nullptr);
}

} // namespace
} // namespace gridlune::records

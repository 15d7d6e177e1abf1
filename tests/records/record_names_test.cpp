// The inspector's record table (`gridlune-dev json RECORD FILE`) for the configuration, session,
// envelope, queue, status and analytics records: each name reads its record and writes it back.
#include <gtest/gtest.h>

#include <string_view>

#include "gridlune/records/registry.hpp"

namespace gridlune::records {
namespace {

// The input is what a user could put in the file, and compact is the exact text expected after
// reading and writing it back. The two differ where the reader accepts a shorter form or drops
// something.
struct Case {
  std::string_view name;
  std::string_view input;
  std::string_view compact;
};

TEST(RecordTable, ReadsAndWritesBackByName) {
  // An input in array form fills the members by position, so [true] sets the first one.
  // AppConfigPatch leaves out what was not given, while UserModel writes null for it. The two
  // FsResponse variants differ as well: the .ibt one keeps the code member and the .irm one drops
  // it.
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
    // An unknown name gives a null pointer, so the assertion must come before the entry is used.
    const RecordEntry* e = find_record(c.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->read_write(c.input, Layout::Compact), c.compact);
  }

  const RecordEntry* patch = find_record("AppConfigPatch");
  ASSERT_NE(patch, nullptr);
  // The indented flag only describes the record. The layout comes from the argument, which is why
  // the loop above could ask this same entry for compact text.
  EXPECT_TRUE(patch->indented);
  EXPECT_EQ(patch->read_write(R"({"closeBehavior":"hide"})", Layout::Indented),
            "{\n  \"closeBehavior\": \"hide\"\n}");
  const RecordEntry* session = find_record("SessionModel");
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->indented);
  // Used without a null check because the loop has already looked this name up, and its assertion
  // would have ended the test.
  EXPECT_FALSE(find_record("UserModel")->indented);
  // Column 19 is the closing brace of {"accessToken":"a"}: a missing field can be reported only
  // once the object has ended.
  EXPECT_EQ(session->read_write(R"({"accessToken":"a"})", Layout::Compact).error().text(),
            "missing field `refreshToken` at line 1 column 19");
}

} // namespace
} // namespace gridlune::records

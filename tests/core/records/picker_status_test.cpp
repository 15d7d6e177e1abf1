// The payload of ibt://event and the status replies of the picker, the IRM service and the
// simulator link.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "gridlune/core/records/picker_status.hpp"

namespace gridlune::records {
namespace {

// Checks the exact JSON written for the ibt events and for four status records, with no reading
// back. An event holds one of its kinds; its text starts with the type tag, and the members of
// that kind follow in the same object. Filled and default records are both written, which fixes
// the key order, the defaults and the keys that appear as null. The builders give the larger
// records, and the expected strings repeat their values by hand, so both have to change together.
IbtSplit one_lap_split() {
  IbtSplit s;
  s.source_file = "a.ibt";
  s.source_md5 = "0123456789abcdef0123456789abcdef";
  s.split_at = "2024-05-01T20:15:00+02:00";
  s.source_frame_count = 3600;
  s.tick_rate = 60;
  // A reference into the split, so the assignments below fill s itself. The league id and the two
  // best-lap members are left alone, and the expected text shows them as 0 and null.
  IbtFileMeta& m = s.file_meta;
  m.track_name = "Spa";
  m.track_short_name = "spa";
  m.track_config = "GP";
  m.track_id = 163;
  m.series_id = 228;
  m.season_id = 4711;
  m.session_id = 123456789;
  m.subsession_id = 70000001;
  m.race_week = 3;
  m.event_type = "Race";
  m.session_name = "RACE";
  m.car_screen_name = "Porsche 911 GT3 R";
  m.car_path = "porsche911rgt3";
  m.car_id = 169;
  m.car_class_id = 2708;
  m.driver_name = "Max";
  m.driver_user_id = 123456;
  m.car_number = "7";
  LapPart p;
  p.source_lap = 2;
  p.frame_start = 100;
  // The three frame numbers agree with an end that is not included: 160 - 100 = 60. They are set
  // separately here, so change them together to keep the sample consistent.
  p.frame_end = 160;
  p.frame_count = 60;
  p.lap_time_secs = 137.25;
  // A whole number in a floating-point member. The writer must keep the decimal part and give
  // 50.0, while integer members such as frameStart are written without one.
  p.fuel_start = 50;
  p.fuel_consumed = 2.5;
  p.has_fuel = true;
  // The order of the flags is the order in the written array, where they appear as OUT_LAP and
  // PIT_IN.
  p.flags = {LapFlag::OutLap, LapFlag::PitIn};
  p.md5 = "fedcba9876543210fedcba9876543210";
  p.part_index = 1;
  // Written as the number 1, not as true, unlike hasFuel next to it in the text.
  p.is_best_lap = 1;
  s.parts = {p};
  return s;
}

// Fixes everything but the status and the error, so the progress cases differ in those two alone.
// The values are given by position: part 2 of 5, 1 uploaded, 0 failed, then the status, and 262144
// of 1048576 bytes done.
IbtEvent::Progress progress(UploadStatus status, std::optional<std::string> error) {
  return IbtEvent::Progress{"abc", 2, 5, 1, 0, status, 262144, 1048576, std::move(error)};
}

// The type is kept apart from the text because the event offers it through its own call as well as
// inside the JSON.
struct EventCase {
  const char* name;
  IbtEvent event;
  std::string_view type;
  std::string_view text;
};

// Every kind, full and empty: the tag first, then the kind's members; a ready event carries the
// lap scan's members in the same object.
TEST(IbtEventForm, WritesEveryKind) {
  // In a ready event the split's members stand beside sourcePath and autoUpload, not under a key
  // of their own, while fileMeta and parts stay nested. A default progress has the status
  // uploading, and its error is written as null, not left out. Quotes inside an error are escaped,
  // and its Chinese text is kept as it is.
  const EventCase cases[] = {
      {"ready",
       IbtEvent{IbtEvent::Ready{"C:\\Users\\me\\Documents\\iRacing\\telemetry\\a.ibt", true,
                                one_lap_split()}},
       "ready",
       R"({"type":"ready","sourcePath":"C:\\Users\\me\\Documents\\iRacing\\telemetry\\a.ibt",)"
       R"("autoUpload":true,"sourceFile":"a.ibt","sourceMd5":"0123456789abcdef0123456789abcdef",)"
       R"("splitAt":"2024-05-01T20:15:00+02:00","sourceFrameCount":3600,"tickRate":60,)"
       R"("fileMeta":{"trackName":"Spa","trackShortName":"spa","trackConfig":"GP","trackId":163,)"
       R"("seriesId":228,"seasonId":4711,"sessionId":123456789,"subsessionId":70000001,)"
       R"("leagueId":0,"raceWeek":3,"eventType":"Race","sessionName":"RACE",)"
       R"("carScreenName":"Porsche 911 GT3 R","carPath":"porsche911rgt3","carId":169,)"
       R"("carClassId":2708,"driverName":"Max","driverUserId":123456,"carNumber":"7",)"
       R"("lapBestLap":null,"lapBestLapTime":null},"parts":[{"sourceLap":2,"frameStart":100,)"
       R"("frameEnd":160,"frameCount":60,"lapTimeSecs":137.25,"fuelStart":50.0,)"
       R"("fuelConsumed":2.5,"hasFuel":true,"flags":["OUT_LAP","PIT_IN"],)"
       R"("md5":"fedcba9876543210fedcba9876543210","partIndex":1,"isBestLap":1}]})"},
      {"empty ready", IbtEvent{IbtEvent::Ready{}}, "ready",
       R"({"type":"ready","sourcePath":"","autoUpload":false,"sourceFile":"","sourceMd5":"",)"
       R"("splitAt":"","sourceFrameCount":0,"tickRate":0,"fileMeta":{"trackName":"",)"
       R"("trackShortName":"","trackConfig":"","trackId":0,"seriesId":0,"seasonId":0,)"
       R"("sessionId":0,"subsessionId":0,"leagueId":0,"raceWeek":0,"eventType":"",)"
       R"("sessionName":"","carScreenName":"","carPath":"","carId":0,"carClassId":0,)"
       R"("driverName":"","driverUserId":0,"carNumber":"","lapBestLap":null,)"
       R"("lapBestLapTime":null},"parts":[]})"},
      {"progress", IbtEvent{progress(UploadStatus::Uploading, {})}, "progress",
       R"({"type":"progress","sourceMd5":"abc","partIndex":2,"totalParts":5,"uploaded":1,)"
       R"("failed":0,"status":"uploading","partBytesDone":262144,"partBytesTotal":1048576,)"
       R"("error":null})"},
      {"progress success", IbtEvent{progress(UploadStatus::Success, {})}, "progress",
       R"({"type":"progress","sourceMd5":"abc","partIndex":2,"totalParts":5,"uploaded":1,)"
       R"("failed":0,"status":"success","partBytesDone":262144,"partBytesTotal":1048576,)"
       R"("error":null})"},
      {"progress failed", IbtEvent{progress(UploadStatus::Failed, "上传失败: \"HTTP 500\"")},
       "progress",
       R"({"type":"progress","sourceMd5":"abc","partIndex":2,"totalParts":5,"uploaded":1,)"
       R"("failed":0,"status":"failed","partBytesDone":262144,"partBytesTotal":1048576,)"
       R"("error":"上传失败: \"HTTP 500\""})"},
      {"empty progress", IbtEvent{IbtEvent::Progress{}}, "progress",
       R"({"type":"progress","sourceMd5":"","partIndex":0,"totalParts":0,"uploaded":0,)"
       R"("failed":0,"status":"uploading","partBytesDone":0,"partBytesTotal":0,"error":null})"},
      {"complete", IbtEvent{IbtEvent::Complete{"abc", 4, 1}}, "complete",
       R"({"type":"complete","sourceMd5":"abc","uploaded":4,"failed":1})"},
      {"empty complete", IbtEvent{IbtEvent::Complete{}}, "complete",
       R"({"type":"complete","sourceMd5":"","uploaded":0,"failed":0})"},
      {"removed", IbtEvent{IbtEvent::Removed{"D:\\t\\b.ibt", "abc"}}, "removed",
       R"({"type":"removed","sourcePath":"D:\\t\\b.ibt","sourceMd5":"abc"})"},
      {"empty removed", IbtEvent{IbtEvent::Removed{}}, "removed",
       R"({"type":"removed","sourcePath":"","sourceMd5":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the tag from type() separately, so a mismatch between it and the tag in the text
    // shows up as its own failure.
    EXPECT_EQ(c.event.type(), c.type);
    EXPECT_EQ(c.event.to_json(), c.text);
  }
}

TEST(StatusForms, WriteEveryKey) {
  // The values are given in member order, so inserting or moving a member in IrmStatus changes
  // what these numbers mean. The expected text shows which key each one reaches.
  IrmStatus irm{true, true, true, 3, true, 1, 12, 1048576, "上传 IRM 分片失败: timeout"};
  EXPECT_EQ(irm.to_json(),
            R"({"recording":true,"enabled":true,"capturing":true,"pending":3,"inFlight":true,)"
            R"("retrying":1,"uploadedParts":12,"speedBps":1048576,)"
            R"("lastError":"上传 IRM 分片失败: timeout"})");
  // Also what get_irm_status answers when there is no IRM service.
  EXPECT_EQ(IrmStatus{}.to_json(),
            R"({"recording":false,"enabled":false,"capturing":false,"pending":0,)"
            R"("inFlight":false,"retrying":0,"uploadedParts":0,"speedBps":0,"lastError":null})");

  // The counts are sample values that fit together: 8 ready files less 6 already processed leave 2
  // found. The writer is expected to put them out as given. The two directories show a path with
  // escaped backslashes beside one with slashes.
  ScanSummary scan{{"C:\\Users\\me\\Documents\\iRacing\\telemetry", "D:/tele"}, 10, 8, 6, 2, 1};
  EXPECT_EQ(scan.to_json(),
            R"({"directories":["C:\\Users\\me\\Documents\\iRacing\\telemetry","D:/tele"],)"
            R"("totalFiles":10,"readyFiles":8,"alreadyProcessed":6,"found":2,"removed":1})");
  EXPECT_EQ(ScanSummary{}.to_json(), R"({"directories":[],"totalFiles":0,"readyFiles":0,)"
                                     R"("alreadyProcessed":0,"found":0,"removed":0})");

  // The outer parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces. The empty IbtStatus{} below has no comma and does without them.
  EXPECT_EQ((IbtStatus{true, false, 3}.to_json()),
            R"({"running":true,"enabled":false,"pendingBatches":3})");
  EXPECT_EQ(IbtStatus{}.to_json(), R"({"running":false,"enabled":false,"pendingBatches":0})");

  // Sets one member by name and leaves supported at its default, which is true. A default link
  // status therefore reads as supported but not connected.
  IracingStatus connected;
  connected.connected = true;
  EXPECT_EQ(connected.to_json(), R"({"connected":true,"supported":true})");
  EXPECT_EQ(IracingStatus{}.to_json(), R"({"connected":false,"supported":true})");
}

} // namespace
} // namespace gridlune::records

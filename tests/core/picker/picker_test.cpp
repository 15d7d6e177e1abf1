// The picker object: its settings, status and the login check of upload runs.
#include <gtest/gtest.h>

#include "picker_fixture.hpp"

namespace gridlune::core::picker {
namespace {

using test::PickerRig;

// Checks what the picker holds outside a scan round: its folder, its flags and batch count, and
// the credentials an upload needs, along with the form in which events leave it. Most tests go
// through the rig, whose doubles feed the picker and record its log lines, events and requests.
// Where an upload is tested, the order is scan, log in, then upload by the md5 taken from the
// ready event. The folder defaults are tested on pickers built from bare services, because the rig
// always sets a folder of its own.
TEST(PickerSettings, ScanDirEmptyKeepsAndMissingIsCreated) {
  PickerRig rig;
  rig.picker->set_scan_dir("");
  EXPECT_EQ(rig.picker->scan_dir(), rig.telemetry());
  // The rig drops its own setup lines at the end of its constructor, so the count of one comes
  // from the call above alone.
  const auto warn = rig.logs.with("遥测目录为空，保留当前扫描目录");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].level, logging::Level::Warn);
  EXPECT_EQ(warn[0].message, "[IbtPicker] 遥测目录为空，保留当前扫描目录");

  const auto fresh = rig.tmp / "new" / "deeper";
  rig.picker->set_scan_dir(fresh);
  EXPECT_EQ(rig.picker->scan_dir(), fresh);
  EXPECT_TRUE(std::filesystem::is_directory(fresh));
  EXPECT_EQ(rig.logs.with("[IbtPicker] 扫描目录已更新为 ").size(), 1u);
}

TEST(PickerSettings, DefaultFolders) {
  platform::FixedKnownFolders none;
  // Without Documents there is no simulator folder: nothing relative to the working directory.
  EXPECT_EQ(default_telemetry_dir(none), std::filesystem::path());
  platform::FixedKnownFolders docs;
  docs.documents_folder = std::filesystem::path("D") / "Docs";
  EXPECT_EQ(default_telemetry_dir(docs),
            std::filesystem::path("D") / "Docs" / "iRacing" / "telemetry");

  {
    // A relative folder is kept as the setting but never created in the working directory.
    PickerServices s;
    // Only the folders are supplied. Construction, and a round that finds nothing to scan, must
    // therefore work without a sink, tokens, transport or clock.
    s.folders = std::make_shared<platform::FixedKnownFolders>(none);
    IbtPicker p(std::move(s));
    EXPECT_EQ(p.scan_dir(), std::filesystem::path());
    const std::filesystem::path relative = "gridlune-picker-relative-probe";
    p.set_scan_dir(relative);
    EXPECT_EQ(p.scan_dir(), relative);
    EXPECT_FALSE(std::filesystem::exists(relative));
    // The relative folder was not created and there is no simulator folder to fall back on, so the
    // round has no folder left and fails.
    EXPECT_TRUE(p.run_scan(1, false).error().starts_with("未找到可扫描目录"));
  }

  // A fresh picker scans the simulator's folder until it is told otherwise.
  PickerServices s;
  s.folders = std::make_shared<platform::FixedKnownFolders>(docs);
  IbtPicker p(std::move(s));
  EXPECT_EQ(p.scan_dir(), default_telemetry_dir(docs));
}

TEST(PickerStatus, FlagsAndBatchCount) {
  PickerRig rig;
  EXPECT_EQ(rig.picker->ibt_status().to_json().value(),
            R"({"running":false,"enabled":false,"pendingBatches":0})");
  // The two flags are independent: running turns true here while enabled stays false.
  rig.picker->set_running(true);
  rig.picker->set_auto_upload(false);
  EXPECT_EQ(rig.picker->ibt_status().to_json().value(),
            R"({"running":true,"enabled":false,"pendingBatches":0})");
  rig.picker->set_auto_upload(true);
  // The file holds two laps, yet pendingBatches becomes 1, because batches are counted by source
  // and not by part. Nobody is logged in and auto upload is on; the scan still succeeds and the
  // batch stays pending.
  test::write_bytes(rig.telemetry() / "a.ibt", test::lap_file_bytes({{1, 60}, {2, 60}}));
  ASSERT_TRUE(rig.picker->scan_now().has_value());
  EXPECT_EQ(rig.picker->ibt_status().to_json().value(),
            R"({"running":true,"enabled":true,"pendingBatches":1})");
  EXPECT_EQ(rig.picker->status(), 1u);
}

TEST(RequireLogin, UserIdAndTokenSources) {
  struct Case {
    const char* what;
    std::string user;
    std::string handed_token;
    std::expected<std::string, std::string> fresh;
    std::expected<Credentials, std::string> want;
    int fresh_calls;
  };
  const std::string refused(kNotLoggedIn);
  // The fresh_calls column shows whether the session was asked at all, which the returned
  // credentials alone cannot tell. A usable session token beats the handed-over one; the latter is
  // used only when the session gives an error or an empty token.
  const Case cases[] = {
      {"no user id: refused before the session is asked", "", "tok", std::string("fresh"),
       std::unexpected(refused), 0},
      {"fresh session token wins", "u", "tok", std::string("fresh"), Credentials{"u", "fresh"}, 1},
      {"session error falls back to the handed-over token", "u", "tok",
       std::unexpected(std::string("未登录（本地无会话）")), Credentials{"u", "tok"}, 1},
      {"empty session token falls back too", "u", "tok", std::string(""), Credentials{"u", "tok"},
       1},
      {"no token anywhere", "u", "", std::unexpected(std::string("x")), std::unexpected(refused),
       1},
  };
  for (const auto& c : cases) {
    PickerRig rig;
    rig.tokens->fresh = c.fresh;
    rig.picker->set_credentials(c.user, c.handed_token);
    auto got = rig.picker->require_login();
    // Both sides must agree on success before the branches below read a value or an error from
    // either of them.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->access_token, c.want->access_token) << c.what;
      EXPECT_EQ(got->user_id, c.want->user_id) << c.what;
    } else {
      EXPECT_EQ(got.error(), c.want.error()) << c.what;
    }
    EXPECT_EQ(rig.tokens->fresh_calls, c.fresh_calls) << c.what;
  }
}

TEST(PickerServicesDefaults, PartsGoToTheBuiltInHub) {
  PickerRig rig(1, "");
  test::write_bytes(rig.telemetry() / "a.ibt", test::lap_file_bytes({{1, 60}}));
  ASSERT_TRUE(rig.picker->scan_now().has_value());
  // Scanning needs no credentials, so login can wait until just before the upload.
  rig.login();
  const auto md5 = rig.events.of<records::IbtEvent::Ready>().at(0).split.source_md5;
  // The file is a single run of lap 1, which makes one part, and the upload returns 1.
  ASSERT_EQ(rig.picker->upload_batch(md5).value(), 1u);
  EXPECT_TRUE(
      rig.transport->requests().at(0).url.starts_with("https://hub.gridlune.com/file/ibt?"));
}

TEST(ForwardIbtEvents, EmitsTheCompactPayload) {
  auto sink = std::make_shared<platform::RecordingEventSink>();
  auto forward = forward_ibt_events(sink);
  // The fields are source md5, uploaded and failed, in that order, so 2 and 1 must not change
  // places in the payload.
  forward(records::IbtEvent{records::IbtEvent::Complete{"abc", 2, 1}});
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "ibt://event");
  EXPECT_EQ(events[0].payload, R"({"type":"complete","sourceMd5":"abc","uploaded":2,"failed":1})");
}

} // namespace
} // namespace gridlune::core::picker

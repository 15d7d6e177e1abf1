// The commands over the services: picker, IRM, analytics, configuration and session.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "fakes.hpp"
#include "gridlune/commands/wiring.hpp"
#include "gridlune/core/config/config_store.hpp"

#include <fstream>

namespace gridlune::commands {
namespace {

using namespace test;

// The members are built in this order because each of the first three needs the one before it: the
// folder gives the paths, and the paths give the default configuration. The fakes are shared with
// the state under test, so a test can go on reading and changing them while commands run.
struct Services {
  testkit::TempDir dir{"gridlune-config"};
  core::paths::AppPaths paths{dir / "root"};
  records::AppConfig initial = core::config::default_config(paths);
  std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
  std::shared_ptr<FakeIrm> irm = std::make_shared<FakeIrm>();
  std::shared_ptr<FakeAnalytics> analytics = std::make_shared<FakeAnalytics>();
  std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
  // The configuration state is built from initial during this call, so a test adjusts initial
  // first and calls all() afterwards. Each call makes a new configuration state over the same
  // fakes.
  AppServices all() const {
    auto config = std::make_shared<core::config::ConfigState>(paths, initial);
    return {config, sessions, picker, irm, analytics, nullptr};
  }
  // Read in binary so that the exact bytes can be compared; a file that does not exist gives an
  // empty string.
  std::string config_file() const {
    std::ifstream in(dir / "root" / "config.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// An empty id gives a session with no user at all, not a user whose id is empty. The tokens are
// "acc" and "ref" in both cases.
records::SessionModel session_with_user(std::string user_id) {
  records::SessionModel s{"acc", "ref", std::nullopt};
  if (!user_id.empty()) {
    records::UserModel u;
    u.user_id = std::move(user_id);
    s.user = u;
  }
  return s;
}

TEST(PickerCommands, ArgumentsReachTheBody) {
  Services s;
  CommandFixture f(s.all());
  EXPECT_EQ(f.text("ibt_status"), R"({"running":true,"enabled":false,"pendingBatches":2})");
  // Only the folders and the total are set by the fake; the zeros are the summary's own defaults.
  EXPECT_EQ(f.text("ibt_scan"), R"({"directories":["/t"],"totalFiles":3,"readyFiles":0,)"
                                R"("alreadyProcessed":0,"found":0,"removed":0})");
  EXPECT_EQ(f.text("ibt_upload_batch", R"({"sourceMd5":"m"})"), "4");
  EXPECT_EQ(f.text("ibt_upload_parts", R"({"sourceMd5":"m","partIndices":[]})"), "0");
  // The fake answers with the number of indices it received, so [3,1] gives 2 and the empty list
  // above gives 0.
  EXPECT_EQ(f.text("ibt_upload_parts", R"({"sourceMd5":"m","partIndices":[3,1]})"), "2");
  EXPECT_EQ(f.text("ibt_retry_batch", R"({"sourceMd5":"m"})"), "1");
  EXPECT_EQ(f.text("ibt_retry_batch", R"({"sourceMd5":"m","partIndex":null})"), "1");
  // A missing partIndex and a null one both arrive as no part, while 5 arrives as a number; the
  // recorded calls below tell them apart.
  EXPECT_EQ(f.text("ibt_retry_batch", R"({"sourceMd5":"m","partIndex":5})"), "1");
  EXPECT_EQ(f.text("ibt_retry_batch", R"({"sourceMd5":"bad"})"), "ERR:批次不存在: bad");
  // A part index is an unsigned whole number. A negative or fractional one is refused while the
  // arguments are decoded, so the picker is not asked and nothing is recorded for these two calls.
  for (const char* bad : {"-1", "1.5"}) {
    auto o = f.call("ibt_retry_batch", std::string(R"({"sourceMd5":"m","partIndex":)") + bad + "}");
    ASSERT_FALSE(o);
    EXPECT_TRUE(o.error().starts_with("invalid args `partIndex` for command `ibt_retry_batch`: "))
        << o.error();
  }
  // The order counts. "start" comes first, before any command, because setting up the state starts
  // the picker; ibt_status leaves no entry since the fake does not note it.
  EXPECT_EQ(s.picker->calls, (std::vector<std::string>{
                                 "start", "scan", "batch:m", "parts:m:", "parts:m:3,1,",
                                 "retry:m:none", "retry:m:none", "retry:m:5", "retry:bad:none"}));
}

// An empty slot and a poisoned one are separate failures with separate texts: the first has no
// picker in it, the second has one that can no longer be reached.
TEST(PickerCommands, EmptyOrPoisonedSlot) {
  CommandFixture f;
  for (const char* c : {"ibt_status", "ibt_scan"})
    EXPECT_EQ(f.text(c), "ERR:IBT 服务未初始化");
  EXPECT_EQ(f.text("ibt_upload_batch", R"({"sourceMd5":"m"})"), "ERR:IBT 服务未初始化");

  Services s;
  CommandFixture p(s.all());
  // From here on picker commands answer with the lock's error instead of reaching the fake, which
  // is why the last check finds nothing but the "start" from the set-up.
  p.state->ibt_picker->poison();
  EXPECT_EQ(p.text("ibt_status"), "ERR:poisoned lock: another task failed inside");
  EXPECT_EQ(p.text("ibt_scan"), "ERR:poisoned lock: another task failed inside");
  EXPECT_EQ(p.text("ibt_upload_parts", R"({"sourceMd5":"m","partIndices":[1]})"),
            "ERR:poisoned lock: another task failed inside");
  // The other commands are not affected.
  EXPECT_EQ(p.text("is_dev_mode"), "false");
  EXPECT_EQ(p.text("read_track_assets"), "null");
  EXPECT_EQ(s.picker->calls, std::vector<std::string>{"start"});
}

// Creating the state is enough to pass settings and credentials on; no command is run before the
// checks on the fakes.
TEST(AppStateCreate, HandsSettingsAndCredentialsToTheServices) {
  {
    Services s;
    s.initial.telemetry_dir = "/tele";
    s.initial.upload_telemetry = false;
    s.initial.irm_module_enabled = false;
    // 2 * 1024 * 1024, a value unlike the fake's starting 0, so the check on rate shows that it
    // was handed over.
    s.initial.irm_upload_rate_limit_bytes = 2097152;
    s.initial.update_channel = records::UpdateChannel::Nightly;
    s.initial.fs_server = "https://hub";
    CommandFixture f(s.all());
    EXPECT_EQ(s.picker->scan_dir, "/tele");
    EXPECT_FALSE(s.picker->auto_upload);
    EXPECT_EQ(s.picker->user_id, ""); // no session: the picker keeps what it had
    EXPECT_EQ(s.irm->user_id, "");    // the IRM service always gets credentials
    EXPECT_EQ(s.irm->token, "");
    EXPECT_FALSE(s.irm->enabled);
    EXPECT_EQ(s.irm->rate, 2097152u);
    EXPECT_TRUE(s.analytics->nightly);
    EXPECT_EQ(s.analytics->base, "https://hub");
    EXPECT_EQ(f.text("ibt_status"), R"({"running":true,"enabled":false,"pendingBatches":2})");
  }
  {
    Services s;
    // The user id and the token travel separately: without a user the id is empty, but the access
    // token "acc" still reaches both services.
    s.sessions->file = session_with_user(""); // a session without user
    CommandFixture f(s.all());
    EXPECT_EQ(s.irm->user_id, "");
    EXPECT_EQ(s.irm->token, "acc");
    EXPECT_EQ(s.picker->token, "acc");
  }
}

// The picker's list must end with "stop_uploads", so nothing that the fake notes may be asked of
// it after that. The other three fakes raise a flag of their own.
TEST(AppStateShutdown, StopsEveryServiceThatSends) {
  Services s;
  CommandFixture f(s.all());
  shutdown_services(*f.state);
  EXPECT_TRUE(s.analytics->shut_down);
  EXPECT_TRUE(s.sessions->refreshing_stopped);
  EXPECT_EQ(s.picker->calls.back(), "stop_uploads");
  EXPECT_TRUE(s.irm->uploads_stopped);
}

// Follows one patch through its three effects: the file on disk, the running services and the
// answer of get_config.
TEST(ConfigCommands, GetAndSetApplyToTheServices) {
  Services s;
  s.initial.fs_server = "https://hub";
  s.initial.irm_module_enabled = true;
  CommandFixture f(s.all());
  EXPECT_EQ(s.irm->enabled, true);
  const std::string before = f.text("get_config");
  EXPECT_TRUE(before.starts_with(R"({"uploadTelemetry":false,"irmModuleEnabled":true,)")) << before;

  EXPECT_EQ(f.text("set_config", R"({"config":{"uploadTelemetry":true,"telemetryDir":"/t2",)"
                                 R"("irmModuleEnabled":false,"updateChannel":"nightly"}})"),
            "null");
  // Only the keys of the patch are stored, so fsServer, which was set in initial, is absent. They
  // come in the configuration's own order, not the request's: irmModuleEnabled stands before
  // telemetryDir here although it was sent after it.
  EXPECT_EQ(s.config_file(),
            "{\n  \"uploadTelemetry\": true,\n  \"irmModuleEnabled\": false,\n  \"telemetryDir\": "
            "\"/t2\",\n  \"updateChannel\": \"nightly\"\n}");
  EXPECT_TRUE(s.picker->auto_upload);
  EXPECT_EQ(s.picker->scan_dir, "/t2");
  EXPECT_FALSE(s.irm->enabled);
  EXPECT_TRUE(s.analytics->nightly);
  EXPECT_TRUE(
      f.text("get_config").starts_with(R"({"uploadTelemetry":true,"irmModuleEnabled":false,)"));

  // The array form; an empty patch re-applies everything.
  EXPECT_EQ(f.text("set_config", R"({"config":[false]})"), "null");
  // The array is read by position and uploadTelemetry is the first field, so the single false
  // switches automatic uploads off.
  EXPECT_FALSE(s.picker->auto_upload);
  // Set by hand against the stored setting, which is still false from the first patch. Only a
  // renewed hand-over can turn it back, so this shows that an empty patch still applies the
  // settings.
  s.irm->enabled = true;
  EXPECT_EQ(f.text("set_config", R"({"config":{}})"), "null");
  EXPECT_FALSE(s.irm->enabled);

  // A server that may not carry tokens is refused and nothing changes.
  const std::string before_refusal = f.text("get_config");
  // The whole configuration text is compared before and after, so a change to any other field it
  // shows would be noticed as well.
  EXPECT_FALSE(f.call("set_config", R"({"config":{"fsServer":"http://example.com"}})"));
  EXPECT_EQ(f.text("get_config"), before_refusal);
}

// telemetryDir always has a value; only a folder the user set is "chosen": one stored in
// config.json before the start, or set since. The library lists the simulator's folder otherwise.
TEST(ConfigCommands, ChosenTelemetryFolderIsTheStoredOneOnly) {
  {
    Services s;
    CommandFixture f(s.all());
    // The default folder is filled in here, so a non-empty telemetryDir in get_config does not
    // mean that the user chose one.
    EXPECT_NE(f.text("get_config").find("\"telemetryDir\":\""), std::string::npos);
    EXPECT_EQ(f.text("get_chosen_telemetry_dir"), "null");
    // Other settings choose no folder; an empty folder is no choice either.
    EXPECT_EQ(f.text("set_config", R"({"config":{"uploadTelemetry":true}})"), "null");
    EXPECT_EQ(f.text("get_chosen_telemetry_dir"), "null");
    EXPECT_EQ(f.text("set_config", R"({"config":{"telemetryDir":""}})"), "null");
    EXPECT_EQ(f.text("get_chosen_telemetry_dir"), "null");
    EXPECT_EQ(f.text("set_config", R"({"config":{"telemetryDir":"/races/ibt"}})"), "null");
    EXPECT_EQ(f.text("get_chosen_telemetry_dir"), R"("/races/ibt")");
  }
  {
    // Stored before the start: chosen from the first call on.
    Services s;
    // The order matters: the patch goes to disk, initial is then worked out again from that file,
    // and only after that does all() build the configuration state.
    ASSERT_TRUE(core::config::save_config(s.paths, [] {
      records::AppConfigPatch p;
      p.telemetry_dir = "/from/file";
      return p;
    }()));
    s.initial = core::config::effective_config(s.paths);
    CommandFixture f(s.all());
    EXPECT_EQ(f.text("get_chosen_telemetry_dir"), R"("/from/file")");
  }
}

TEST(ConfigCommands, ServicesThatAreNotThereAnswerTheirText) {
  // No services are passed in, so each command has to answer for its own empty slot, in a text
  // that names the service.
  CommandFixture f;
  // The configuration is always there: the defaults over the state's root.
  EXPECT_TRUE(
      f.text("get_config").starts_with(R"({"uploadTelemetry":false,"irmModuleEnabled":true,)"));
  EXPECT_EQ(f.text("get_irm_status"), "ERR:IRM 服务未初始化");
  EXPECT_EQ(f.text("get_session"), "ERR:会话服务未初始化");
  EXPECT_EQ(
      f.text("report_client_error", R"({"name":"a","message":"b","location":"c","detail":"d"})"),
      "ERR:分析服务未初始化");
}

// Without a Documents folder IRM and analytics are off for good (both keep their files under the
// application root): they say so, rather than that they have not started yet.
TEST(ConfigCommands, WithoutDocumentsIrmAndAnalyticsSayTheyAreOff) {
  // Without an application root the slots are just as empty as in the test above, but the text
  // gives the missing folder as the reason and says what is switched off.
  CommandFixture f({}, /*no_root=*/true);
  EXPECT_EQ(f.text("get_irm_status"), "ERR:无法定位文档目录: IRM 录制与上传已停用");
  EXPECT_EQ(
      f.text("report_client_error", R"({"name":"a","message":"b","location":"c","detail":"d"})"),
      "ERR:无法定位文档目录: 埋点上报已停用");
}

TEST(StatusCommands, IrmLinkAndClientErrors) {
  Services s;
  CommandFixture f(s.all()); // the default configuration switches the IRM module on
  EXPECT_EQ(f.text("get_irm_status"),
            R"({"recording":false,"enabled":true,"capturing":false,"pending":0,"inFlight":false,)"
            R"("retrying":0,"uploadedParts":0,"speedBps":0,"lastError":null})");
  struct Link final : LinkPort {
    bool up = false;
    bool connected() const override { return up; }
  };
  auto link = std::make_shared<Link>();
  // The link is registered with the dispatcher, apart from the services in the state. It is asked
  // on each call, so flipping up between two calls changes the answer without registering it
  // again.
  f.dispatcher.register_link(link);
  EXPECT_EQ(f.text("get_iracing_connection"), R"({"connected":false,"supported":true})");
  link->up = true;
  EXPECT_EQ(f.text("get_iracing_connection"), R"({"connected":true,"supported":true})");

  EXPECT_EQ(
      f.text("report_client_error", R"({"name":"a","message":"b","location":"c","detail":"d"})"),
      "null");
  // Four different letters make a swapped argument show: the order is name, message, location,
  // detail.
  EXPECT_EQ(s.analytics->errors, std::vector<std::string>{"a|b|c|d"});
}

// Saving, refreshing and clearing each pass the resulting credentials on to the picker and the IRM
// service, so after each step the fakes are checked along with the answer.
TEST(SessionCommands, SaveGetRefreshClear) {
  Services s;
  CommandFixture f(s.all());
  EXPECT_EQ(f.text("get_session"), "null");

  const std::string user = R"({"userId":"u1","irId":5,"bindStatus":1,"memberType":0,"status":1})";
  EXPECT_EQ(
      f.text("save_session", R"({"accessToken":"a1","refreshToken":"r1","user":)" + user + "}"),
      "null");
  EXPECT_EQ(s.picker->user_id, "u1");
  EXPECT_EQ(s.irm->token, "a1");
  const std::string got = f.text("get_session");
  EXPECT_TRUE(got.starts_with(R"({"accessToken":"a1","refreshToken":"r1","user":{"userId":"u1",)"))
      << got;

  // A failed refresh changes nothing; the stale token null counts as none.
  EXPECT_EQ(f.text("refresh_session", R"({"staleAccessToken":null})"), "ERR:登录已过期");
  // The fake started with "unset", so nullopt proves that the call arrived and that null was
  // turned into no token.
  EXPECT_EQ(s.sessions->last_stale, std::nullopt);
  EXPECT_EQ(s.irm->token, "a1");
  // From now on the refresh succeeds. The command must answer with this session's own JSON and
  // hand its user id on, so the picker moves from "u1" to "u2".
  s.sessions->refresh_result = session_with_user("u2");
  EXPECT_EQ(f.text("refresh_session", R"({"staleAccessToken":"a1"})"),
            *session_with_user("u2").to_json());
  EXPECT_EQ(s.sessions->last_stale, std::optional<std::string>("a1"));
  EXPECT_EQ(s.picker->user_id, "u2");

  EXPECT_EQ(f.text("clear_session"), "null");
  EXPECT_FALSE(s.sessions->file.has_value());
  // Clearing hands over empty strings; otherwise the services would keep the credentials of the
  // user who signed out.
  EXPECT_EQ(s.picker->user_id, "");
  EXPECT_EQ(s.irm->token, "");

  // The user may be missing in a stored session, but save_session requires one: null fails while
  // the arguments are decoded.
  auto bad = f.call("save_session", R"({"accessToken":"a","refreshToken":"r","user":null})");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `user` for command `save_session`: "));
}

} // namespace
} // namespace gridlune::commands

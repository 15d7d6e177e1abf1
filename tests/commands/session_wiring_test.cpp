// The session commands over the program's own services: session.json under the application root
// and the token refresher asking the (fake) API service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gridlune/commands/dispatcher.hpp"
#include "gridlune/commands/wiring.hpp"
#include "gridlune/platform/known_folders.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/testkit/fake_services.hpp"
#include "gridlune/testkit/ibt_builder.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::commands {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so a test that needs the file must also look for some
// content.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program state over a temporary Documents folder whose config.json points at the fake.
struct ProgramState {
  // Declared first and so destroyed last: the members below use files in this folder. The runtime
  // likewise stands before the dispatcher, which is built on it.
  testkit::TempDir dir{"gridlune-session-wiring"};
  // The context keeps only a pointer to this, so it has to outlive the state.
  platform::FixedKnownFolders folders;
  fs::path root = dir / "Documents" / "gridlune";
  Runtime runtime;
  Dispatcher dispatcher{runtime};
  std::shared_ptr<AppState> state;

  // api_base becomes bizServer and hub_base becomes fsServer. more_config is pasted in as raw JSON
  // before the closing brace, so it must begin with a comma, as in ,"telemetryDir":"/x".
  explicit ProgramState(const std::string& api_base, const std::string& hub_base,
                        ServiceOptions options = {}, std::string more_config = {}) {
    folders.documents_folder = dir / "Documents";
    fs::create_directories(root);
    // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
    // before the services and the state are created below.
    std::ofstream(root / "config.json", std::ios::binary)
        << R"({"bizServer":")" << api_base << R"(","fsServer":")" << hub_base << '"' << more_config
        << "}";
    CommandContext ctx;
    ctx.paths = core::paths::AppPaths(root);
    ctx.folders = &folders;
    // Overrides whatever the caller put into options, so that uploads in these tests come from the
    // commands they call.
    options.start_uploader = false;
    // The services are made while ctx is still whole; the next line moves it into the state, so
    // the two cannot change places.
    AppServices services = default_services(ctx, nullptr, options);
    state = AppState::create(std::move(ctx), std::move(services));
    dispatcher.register_state(state);
  }

  // Blocks until the command has answered and folds both outcomes into one string. A failure
  // carries the "ERR:" prefix, so a single comparison checks the result and its kind.
  std::string call(std::string_view name, std::string json = "{}") {
    auto o = invoke_and_wait(dispatcher, kMainWindow, name, Args::from_json(std::move(json)));
    return o ? *o : "ERR:" + o.error();
  }
};

constexpr std::string_view kUser =
    R"({"userId":"u-7","irId":1,"bindStatus":1,"memberType":0,"status":1})";

TEST(SessionWiring, SaveGetClearGoThroughSessionJson) {
  // The loopback addresses only fill the two settings; saving, reading and clearing a session need
  // no answer from a server.
  ProgramState p("http://127.0.0.1:9", "http://127.0.0.1:9");
  EXPECT_EQ(p.call("get_session"), "null");
  EXPECT_EQ(p.call("save_session", R"({"accessToken":"a-1","refreshToken":"r-1","user":)" +
                                       std::string(kUser) + "}"),
            "null");
  const std::string stored = read_text(p.root / "session.json");
  // The stored text has a space after the colon, while the command's answer further down has none,
  // so the two are matched with different strings.
  EXPECT_NE(stored.find("\"accessToken\": \"a-1\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"userId\": \"u-7\""), std::string::npos) << stored;
  EXPECT_TRUE(p.call("get_session").starts_with(R"({"accessToken":"a-1","refreshToken":"r-1",)"));

  // The file decides what get_session answers, also after it changed outside the program.
  fs::remove(p.root / "session.json");
  // A session kept in memory would still be answered here, so null shows that the file was read
  // again.
  EXPECT_EQ(p.call("get_session"), "null");
  EXPECT_EQ(p.call("save_session", R"({"accessToken":"a-2","refreshToken":"r-2","user":)" +
                                       std::string(kUser) + "}"),
            "null");
  EXPECT_EQ(p.call("clear_session"), "null");
  EXPECT_FALSE(fs::exists(p.root / "session.json"));
  EXPECT_EQ(p.call("get_session"), "null");
}

// Runs the refresh three times: without a session, with the stored token as the stale one, and
// again with that same token after it has been replaced. Only the second may reach the API
// service.
TEST(SessionWiring, RefreshAsksTheApiServiceAndStoresTheResult) {
  auto fake = testkit::FakeServices::start();
  ASSERT_TRUE(fake) << fake.error();
  ProgramState p((*fake)->api_base(), (*fake)->hub_base());

  // Without a stored session nothing is asked.
  const std::string none = p.call("refresh_session");
  EXPECT_TRUE(none.starts_with("ERR:未登录")) << none;

  ASSERT_EQ(p.call("save_session", R"({"accessToken":"old","refreshToken":"r-0","user":)" +
                                       std::string(kUser) + "}"),
            "null");
  // The stale token is the stored one: a refresh is made, and the file takes its result.
  const std::string refreshed = p.call("refresh_session", R"({"staleAccessToken":"old"})");
  ASSERT_TRUE(refreshed.starts_with(R"({"accessToken":")")) << refreshed;
  // The replaced access token must not appear anywhere in the answer.
  EXPECT_EQ(refreshed.find("\"old\""), std::string::npos);
  EXPECT_NE(refreshed.find(R"("refreshToken":"rt-)"), std::string::npos) << refreshed;
  // The stored session must equal the answer in full, new refresh token included; otherwise the
  // next refresh would send the replaced "r-0".
  EXPECT_EQ(p.call("get_session"), refreshed);

  auto log = (*fake)->requests();
  ASSERT_TRUE(log) << log.error();
  // Exactly one entry also proves that the attempt without a session sent nothing, since the same
  // fake was already listening then.
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0].path, "/login/refresh");
  // The request log holds a digest of the token, so the expected value is computed from "r-0" in
  // the same way.
  EXPECT_EQ((*log)[0].query_value("refresh_token"), testkit::fake_secret_digest("r-0"));

  // A second caller with the same stale token gets the new session without a second request.
  EXPECT_EQ(p.call("refresh_session", R"({"staleAccessToken":"old"})"), refreshed);
  log = (*fake)->requests();
  ASSERT_TRUE(log);
  // The stored access token no longer equals "old", so the stored session is the answer and the
  // count stays at 1.
  EXPECT_EQ(log->size(), 1u);
}

TEST(SessionWiring, RefreshFailureLeavesTheSession) {
  auto fake = testkit::FakeServices::start();
  ASSERT_TRUE(fake) << fake.error();
  ProgramState p((*fake)->api_base(), (*fake)->hub_base());
  ASSERT_EQ(p.call("save_session", R"({"accessToken":"old","refreshToken":"r-0","user":)" +
                                       std::string(kUser) + "}"),
            "null");
  const std::string before = read_text(p.root / "session.json");
  // Scripted after the save, so that the session is in place when the refresh meets the 500.
  ASSERT_TRUE((*fake)->script(R"({"path":"/login/refresh","status":500,"body":"down"})"));
  const std::string failed = p.call("refresh_session", R"({"staleAccessToken":"old"})");
  EXPECT_TRUE(failed.starts_with("ERR:")) << failed;
  // The error text goes back to the caller, so it must not contain the refresh token.
  EXPECT_EQ(failed.find("r-0"), std::string::npos) << failed;
  EXPECT_EQ(read_text(p.root / "session.json"), before);
}

// Part uploads go to the hub service the program is given (its built-in one), not to the
// configured fsServer, which serves analytics alone.
TEST(ServiceWiring, IbtPartUploadsGoToTheHubNotToFsServer) {
  auto fake = testkit::FakeServices::start();
  ASSERT_TRUE(fake) << fake.error();
  ServiceOptions options;
  // Only this option points at the fake hub. The fsServer setting gets a different loopback
  // address below, so uploads that followed it would be missing from the fake's log.
  options.hub_base_url = (*fake)->hub_base();
  testkit::TempDir files("gridlune-wiring-ibt");
  const fs::path telemetry = files / "telemetry";
  testkit::IbtBuilder b;
  b.tick_rate(60).channel("Lap", testkit::kInt).channel("SessionTime", testkit::kDouble);
  b.session_info(testkit::session_info_yaml(testkit::SessionInfoSpec{}));
  // 180 frames at 60 per second make three seconds and three laps, numbered 0 to 2. Frame 90, for
  // example, has Lap 1 and SessionTime 101.5.
  b.frames(180, [](std::uint64_t f, testkit::FrameWriter& w) {
    w.set("Lap", static_cast<int>(f / 60));
    w.set("SessionTime", 100.0 + static_cast<double>(f) / 60.0);
  });
  // Kept for later: the upload command names the file by the MD5 of exactly these bytes.
  const auto bytes = b.build();
  fs::create_directories(telemetry);
  std::ofstream(telemetry / "race.ibt", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Forward slashes on every platform, because a backslash from a Windows path would start an
  // escape sequence in the JSON it is pasted into.
  std::string dir_json = telemetry.generic_string();
  ProgramState p((*fake)->api_base(), "http://127.0.0.1:9", options,
                 R"(,"telemetryDir":")" + dir_json + '"');
  // Comes before the upload so that the picker has credentials to send with.
  ASSERT_EQ(p.call("save_session", R"({"accessToken":"a-1","refreshToken":"r-1","user":)" +
                                       std::string(kUser) + "}"),
            "null");
  // The scan has to find the file first; the upload then refers to it by its MD5 alone.
  const std::string scanned = p.call("ibt_scan");
  ASSERT_NE(scanned.find(R"("found":1)"), std::string::npos) << scanned;
  const std::string sent = p.call(
      "ibt_upload_batch", R"({"sourceMd5":")" + platform::md5_hex(std::span(bytes)) + R"("})");
  EXPECT_NE(sent, "0") << "the parts reached the hub";
  EXPECT_FALSE(sent.starts_with("ERR:")) << sent;
  auto log = (*fake)->requests();
  ASSERT_TRUE(log) << log.error();
  std::size_t parts = 0;
  for (const auto& r : *log)
    parts += r.method == "POST" && r.path == "/file/ibt" ? 1 : 0;
  // The command answers with the number of parts it sent, as text, and that must match the uploads
  // the hub logged. Other requests in the log are not counted.
  EXPECT_EQ(std::to_string(parts), sent);
}

} // namespace
} // namespace gridlune::commands

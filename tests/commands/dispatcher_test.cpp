#include "gridlune/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include "command_fixture.hpp"

namespace gridlune::commands {
namespace {

using test::CommandFixture;

// The first kSyncCommands reply on the calling thread; the others run as tasks and reply from a
// runtime thread.
constexpr std::size_t kSyncCommands = 22;
constexpr std::array<std::string_view, 41> kAllCommands = {
    "get_config",
    "set_config",
    "ibt_status",
    "is_dev_mode",
    "list_ibt_files",
    "get_default_telemetry_dir",
    "get_chosen_telemetry_dir",
    "get_irm_status",
    "get_iracing_connection",
    "get_channel_options",
    "channel_info_list",
    "read_track_svg",
    "write_track_svg",
    "read_track_assets",
    "write_track_assets",
    "read_business_error_codes",
    "write_business_error_codes",
    "report_client_error",
    "handle_close_choice",
    "set_launch_at_login",
    "is_launch_at_login_supported",
    "set_show_window_on_next_launch",
    "ibt_scan",
    "ibt_upload_batch",
    "ibt_upload_parts",
    "ibt_retry_batch",
    "analyze_bytes",
    "analyze_file",
    "analyze_local_lap",
    "split_local_lap",
    "scan_ibt_meta",
    "extract_series",
    "extract_delta",
    "extract_track_map",
    "extract_track_sections",
    "convert_ibt",
    "get_session",
    "save_session",
    "refresh_session",
    "clear_session",
    "check_update",
};

// Every command is handled and answered exactly once, whatever its outcome, on the calling thread
// or from a task as it runs; a name that differs in case or by one character is not handled and
// its reply is never called.
TEST(Dispatcher, RoutesExactlyTheKnownNames) {
  // Arguments that make every command fail fast without touching anything.
  CommandFixture f;
  for (std::size_t i = 0; i < kAllCommands.size(); ++i) {
    const std::string_view name = kAllCommands[i];
    std::promise<std::thread::id> done;
    auto fut = done.get_future();
    const bool handled = f.dispatcher.dispatch("main", name, Args::from_bytes(), [&done](Outcome) {
      done.set_value(std::this_thread::get_id());
    });
    EXPECT_TRUE(handled) << name;
    EXPECT_EQ(fut.get() == std::this_thread::get_id(), i < kSyncCommands) << name;
  }
  for (std::string_view bad : {"Get_config", "GET_CONFIG", "get_configs", "get_confi", "",
                               "ibt_scan ", "is_dev_mode\n", "isDevMode", "check-update"}) {
    bool called = false;
    EXPECT_FALSE(f.dispatcher.dispatch("main", bad, Args(), [&](Outcome) { called = true; }))
        << bad;
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(f.call("Is_dev_mode").error(), "command Is_dev_mode not found");
}

TEST(Dispatcher, ConstantsAndTheChannelTable) {
  CommandFixture f;
  EXPECT_EQ(f.text("is_dev_mode"), "false");
  EXPECT_EQ(f.text("is_launch_at_login_supported"), "true");
  const std::string options = f.text("get_channel_options");
  EXPECT_EQ(options, f.text("channel_info_list"));
  EXPECT_EQ(options.rfind("[{\"varName\":\"Speed\",\"displayName\":\"Speed\",\"unit\":\"km/h\","
                          "\"isTrackMap\":false,\"primaryColor\":\"#FF9800\"},"
                          "{\"varName\":\"TrackMap\",\"displayName\":\"Track Map\",\"unit\":\"\","
                          "\"isTrackMap\":true,",
                          0),
            0u)
      << options;
  EXPECT_NE(options.find("{\"varName\":\"dcTractionControlToggle\",\"displayName\":\"TC\","
                         "\"unit\":\"\",\"isTrackMap\":false,\"primaryColor\":\"#E91E63\"}]"),
            std::string::npos);
}

TEST(Dispatcher, CommandsThatNeedStateAnswerTheStateTextBeforeRegistration) {
  Runtime runtime;
  Dispatcher d(runtime);
  for (std::string_view name : {"get_config", "ibt_status", "analyze_file", "get_session",
                                "check_update", "get_iracing_connection"}) {
    auto o = invoke_and_wait(d, "main", name, Args::from_json("{\"path\":\"/x\"}"));
    ASSERT_FALSE(o) << name;
    EXPECT_EQ(o.error(), state_missing_text(name));
    EXPECT_NE(o.error().find(std::string(name)), std::string::npos);
    EXPECT_NE(o.error().find("`state`"), std::string::npos);
  }
  // Commands without state still answer.
  EXPECT_EQ(*invoke_and_wait(d, "main", "is_dev_mode", Args()), "false");
}

// Developer mode is whatever the start-up put in the context; the default is off.
TEST(Dispatcher, DeveloperModeFollowsTheContext) {
  CommandFixture off;
  EXPECT_EQ(off.text("is_dev_mode"), "false");
  CommandFixture on;
  on.state->context.dev_mode = true;
  EXPECT_EQ(on.text("is_dev_mode"), "true");
}

// Argument decoding: per type, the texts of the value reader wrapped with key and command; the
// first failing key in the command's order wins; nothing runs on a failure.
TEST(Dispatcher, ArgumentDecodingTable) {
  CommandFixture f;
  struct Case {
    const char* command;
    const char* json;
    const char* error; // exact error text
  };
  const Case cases[] = {
      {"write_track_svg", R"({"svg":"x"})",
       "invalid args `trackId` for command `write_track_svg`: command write_track_svg missing "
       "required key trackId"},
      {"write_track_svg", R"({"trackId":-1,"svg":"x"})",
       "invalid args `trackId` for command `write_track_svg`: invalid value: integer `-1`, "
       "expected u64"},
      {"write_track_svg", R"({"trackId":1.5,"svg":"x"})",
       "invalid args `trackId` for command `write_track_svg`: invalid type: floating point "
       "`1.5`, expected u64"},
      {"write_track_svg", R"({"trackId":"7","svg":"x"})",
       "invalid args `trackId` for command `write_track_svg`: invalid type: string \"7\", "
       "expected u64"},
      // trackId is taken before layer and svg: its fault is reported even though svg is missing.
      {"write_track_svg", R"({"trackId":null})",
       "invalid args `trackId` for command `write_track_svg`: invalid type: null, expected u64"},
      {"write_track_svg", R"({"trackId":1,"layer":5})",
       "invalid args `layer` for command `write_track_svg`: invalid type: integer `5`, expected a "
       "string"},
      {"write_track_svg", R"({"trackId":1,"svg":null})",
       "invalid args `svg` for command `write_track_svg`: invalid type: null, expected a string"},
      {"report_client_error", R"({"name":"a","message":"b","location":"c"})",
       "invalid args `detail` for command `report_client_error`: command report_client_error "
       "missing required key detail"},
      {"set_launch_at_login", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_launch_at_login`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"handle_close_choice", R"({"choice":"quit","remember":false})",
       "invalid args `choice` for command `handle_close_choice`: unknown variant `quit`, expected "
       "`exit` or `hide`"},
      {"handle_close_choice", R"({"choice":"hide"})",
       "invalid args `remember` for command `handle_close_choice`: command handle_close_choice "
       "missing required key remember"},
      {"set_config", R"({"config":true})",
       "invalid args `config` for command `set_config`: invalid type: boolean `true`, expected "
       "struct AppConfigPatch"},
      {"list_ibt_files", R"([1,2])",
       "invalid args `directory` for command `list_ibt_files`: invalid type: sequence, expected "
       "a map"},
      {"list_ibt_files", R"({"directory":)",
       "invalid args `directory` for command `list_ibt_files`: EOF while parsing a value at line 1 "
       "column 13"},
  };
  for (const auto& c : cases) {
    auto o = f.call(c.command, c.json);
    ASSERT_FALSE(o) << c.command << " " << c.json << " -> " << *o;
    EXPECT_EQ(o.error(), c.error) << c.json;
  }
  // Nothing was written by the failed writes.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "root"));
}

TEST(Dispatcher, RawBytesPayloadFailsOnTheFirstKey) {
  CommandFixture f;
  std::promise<Outcome> done;
  ASSERT_TRUE(f.dispatcher.dispatch("main", "list_ibt_files", Args::from_bytes(),
                                    [&](Outcome o) { done.set_value(std::move(o)); }));
  EXPECT_EQ(done.get_future().get().error(),
            "invalid args `directory` for command `list_ibt_files`: command list_ibt_files "
            "expected a value for key directory but the IPC call used a bytes payload");
}

TEST(Dispatcher, DuplicateKeysKeepTheLastValueAndUnknownKeysAreIgnored) {
  CommandFixture f;
  std::filesystem::create_directories(f.dir / "root");
  EXPECT_EQ(f.text("set_show_window_on_next_launch", R"({"enabled":7,"x":[1,{}],"enabled":true})"),
            "null");
  EXPECT_TRUE(std::filesystem::exists(f.dir / "root" / "show-window-on-next-launch"));
}

// An asynchronous command is handled at once; its argument error arrives through the reply.
TEST(Dispatcher, AsynchronousCommandRepliesItsArgumentErrorLater) {
  CommandFixture f;
  std::promise<Outcome> done;
  const bool handled = f.dispatcher.dispatch("main", "analyze_bytes",
                                             Args::from_json(R"({"bytes":[1,256],"key":"k"})"),
                                             [&](Outcome o) { done.set_value(std::move(o)); });
  EXPECT_TRUE(handled);
  EXPECT_EQ(done.get_future().get().error(),
            "invalid args `bytes` for command `analyze_bytes`: invalid value: integer `256`, "
            "expected u8");
}

// Payloads from the page are bounded before they are parsed: an argument past the limit (a
// hostile array of empty arrays would cost sixteen times its text once parsed), and a file's bytes
// past the largest file the program analyses. The same payloads within the bounds are read.
TEST(Dispatcher, PayloadsAreBoundedBeforeTheyAreParsed) {
  CommandFixture f;
  f.state->max_ibt_bytes = 1'000;
  std::string empties = "[";
  while (empties.size() <= kMaxArgumentBytes)
    empties += "[],";
  empties.back() = ']';
  std::string file_bytes = "[";
  for (int i = 0; i < 1'001; ++i)
    file_bytes += i == 0 ? "7" : ",7";
  file_bytes += "]";
  struct Case {
    const char* name;
    const char* command;
    std::string json;
    std::string error; // empty: the arguments are read (the command may then fail on its own)
  };
  const Case cases[] = {
      {"small argument", "list_ibt_files", R"({"directory":"relative"})", ""},
      {"argument past the limit", "list_ibt_files", R"({"directory":)" + empties + "}",
       "invalid args `directory` for command `list_ibt_files`: value of " +
           std::to_string(empties.size()) + " bytes exceeds the limit of " +
           std::to_string(kMaxArgumentBytes) + " bytes"},
      {"bytes past the limit, not plain", "analyze_bytes", R"({"key":"k","bytes":)" + empties + "}",
       "invalid args `bytes` for command `analyze_bytes`: value of " +
           std::to_string(empties.size()) + " bytes exceeds the limit of " +
           std::to_string(kMaxArgumentBytes) + " bytes"},
      {"file at the maximum size", "analyze_bytes",
       R"({"key":"k","bytes":)" + file_bytes.substr(0, file_bytes.size() - 3) + "]}", ""},
      {"file past the maximum size", "analyze_bytes", R"({"key":"k","bytes":)" + file_bytes + "}",
       "invalid args `bytes` for command `analyze_bytes`: file exceeds the maximum file size of "
       "1000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = f.call(c.command, c.json);
    if (c.error.empty()) {
      if (!o) {
        EXPECT_FALSE(o.error().starts_with("invalid args")) << o.error();
      }
    } else {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error(), c.error);
    }
  }
}

} // namespace
} // namespace gridlune::commands

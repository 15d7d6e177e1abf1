#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gridlune/core/config/config_state.hpp"
#include "gridlune/core/config/config_store.hpp"
#include "gridlune/logging/capture.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::config {
namespace {

namespace fs = std::filesystem;
using paths::AppPaths;
using records::AppConfig;
using records::AppConfigPatch;
using records::CloseBehavior;
using records::UpdateChannel;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps what set_config applied, in order.
struct RecordingHooks final : ConfigChangeHooks {
  std::vector<std::string> calls;
  void apply_picker_config(bool upload, const std::string& dir) override {
    calls.push_back("picker " + std::to_string(upload) + " " + dir);
  }
  void apply_irm_config(bool enabled, std::uint64_t rate) override {
    calls.push_back("irm " + std::to_string(enabled) + " " + std::to_string(rate));
  }
  void apply_analytics_config(bool nightly, const std::string& fs) override {
    calls.push_back("analytics " + std::to_string(nightly) + " " + fs);
  }
};

class Config : public ::testing::Test {
protected:
  fs::path root() const { return *paths_.root(); }
  fs::path file() const { return *paths_.config_file(); }

  testkit::TempDir docs_{"gridlune-config"};
  AppPaths paths_{docs_ / "gridlune"};
};

TEST_F(Config, MissingFileGivesTheDefaults) {
  const AppConfig c = effective_config(paths_);
  EXPECT_FALSE(c.upload_telemetry);
  EXPECT_TRUE(c.irm_module_enabled);
  EXPECT_EQ(c.irm_upload_rate_limit_bytes, 2097152u);
  EXPECT_EQ(c.biz_server, kDefaultBizServer);
  EXPECT_EQ(c.fs_server, kDefaultFsServer);
  EXPECT_EQ(c.telemetry_dir, platform::path_to_text(root() / "telemetry"));
  EXPECT_FALSE(c.launch_at_login);
  EXPECT_FALSE(c.minimize_to_tray_on_startup);
  EXPECT_EQ(c.close_behavior, CloseBehavior::Ask);
  EXPECT_EQ(c.update_channel, UpdateChannel::Stable);
  // Reading writes nothing.
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(default_config(AppPaths()).telemetry_dir, "");
}

TEST_F(Config, FileValuesOverTheDefaultsWithBlankServersFallingBack) {
  put(file(), "{\"fsServer\":\"   \",\"bizServer\":\"\\u3000\\t\",\"telemetryDir\":\"\","
              "\"uploadTelemetry\":true,\"updateChannel\":\"nightly\"}");
  const AppConfig c = effective_config(paths_);
  EXPECT_EQ(c.fs_server, kDefaultFsServer);
  EXPECT_EQ(c.biz_server, kDefaultBizServer);
  EXPECT_EQ(c.telemetry_dir, "");
  EXPECT_TRUE(c.upload_telemetry);
  EXPECT_EQ(c.update_channel, UpdateChannel::Nightly);
  // A value that is not blank is used as it stands, if set_config would take it.
  put(file(), "{\"bizServer\":\"https://x.test/api\"}");
  EXPECT_EQ(effective_config(paths_).biz_server, "https://x.test/api");
}

struct LoadedServerCase {
  const char* url;
  bool kept; // else the built-in address, with a warning
};

class ConfigLoadedServer : public Config, public ::testing::WithParamInterface<LoadedServerCase> {};

// A hand-edited file is held to the rule set_config applies: login tokens and analytics go only
// to https addresses or to this computer.
TEST_P(ConfigLoadedServer, AnAddressSetConfigWouldRefuseGivesWayToTheBuiltIn) {
  for (const bool biz : {true, false}) {
    const std::string key = biz ? "bizServer" : "fsServer";
    put(file(), "{\"" + key + "\":\"" + GetParam().url + "\",\"uploadTelemetry\":true}");
    logging::LogCapture log;
    const AppConfig c = effective_config(paths_);
    const std::string& got = biz ? c.biz_server : c.fs_server;
    const std::string_view builtin = biz ? kDefaultBizServer : kDefaultFsServer;
    EXPECT_TRUE(c.upload_telemetry) << "the rest of the file still counts";
    EXPECT_EQ(biz ? c.fs_server : c.biz_server, biz ? kDefaultFsServer : kDefaultBizServer);
    const auto lines = log.lines();
    if (GetParam().kept) {
      EXPECT_EQ(got, GetParam().url);
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    EXPECT_EQ(got, builtin) << GetParam().url;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[WARN][gridlune_pc_lib::commands::config] config.json 中的 " + key +
                            " 不是 https 地址或本机回环地址，改用默认地址 " + std::string(builtin)),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("secret"), std::string::npos) << "the address itself is not logged";
    EXPECT_NE(slurp(file()).find(GetParam().url), std::string::npos)
        << "the file keeps what the driver wrote";
  }
}

INSTANTIATE_TEST_SUITE_P(Urls, ConfigLoadedServer,
                         ::testing::Values(LoadedServerCase{"https://api.test", true},
                                           LoadedServerCase{"http://127.0.0.1:8080", true},
                                           LoadedServerCase{"http://[::1]:8080", true},
                                           LoadedServerCase{"ftp://files.test/secret", false},
                                           LoadedServerCase{"http://api.test/secret", false},
                                           LoadedServerCase{"https://user:secret@api.test", false},
                                           LoadedServerCase{" https://api.test/secret ", false},
                                           LoadedServerCase{"api.test/secret", false}),
                         [](const auto& param_info) {
                           return "url" + std::to_string(param_info.index);
                         });

struct BadFileCase {
  const char* name;
  std::string bytes;
  friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }
};

class ConfigBadFile : public Config, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(ConfigBadFile, ReadsAsEmptyAndIsSetAsideBeforeTheNextSave) {
  const std::string& bytes = GetParam().bytes;
  put(file(), bytes);
  EXPECT_EQ(load_config_patch(paths_), AppConfigPatch{});
  EXPECT_EQ(effective_config(paths_), default_config(paths_));
  EXPECT_EQ(slurp(file()), bytes); // reading leaves it alone

  logging::LogCapture log;
  AppConfigPatch p;
  p.launch_at_login = true;
  ASSERT_TRUE(save_config(paths_, p));
  EXPECT_EQ(slurp(file()), "{\n  \"launchAtLogin\": true\n}");
  EXPECT_EQ(slurp(root() / "config.json.bad"), bytes);
  EXPECT_EQ(entries(root()), (std::vector<std::string>{"config.json", "config.json.bad"}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN][gridlune_pc_lib::commands::config] config.json 无法读取"),
            std::string::npos)
      << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigBadFile,
    ::testing::Values(BadFileCase{"TrailingText", "{\"uploadTelemetry\":true} x"},
                      BadFileCase{"SecondValue", "{} {}"}, BadFileCase{"NotJson", "upload=true"},
                      BadFileCase{"Truncated", "{\"uploadTelemetry\":tr"},
                      BadFileCase{"WrongType", "{\"uploadTelemetry\":true,\"irmModuleEnabled\":1}"},
                      BadFileCase{"UnknownChoice", "{\"closeBehavior\":\"minimize\"}"},
                      BadFileCase{"NotUtf8", "{\"telemetryDir\":\"C:\\\\T\xE9l\xE9\"}"},
                      BadFileCase{"Empty", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Config, TwoSavesLeaveExactlyTheirKeysInFieldOrder) {
  ConfigState state(paths_, effective_config(paths_));
  NoConfigHooks hooks;
  AppConfigPatch first;
  first.upload_telemetry = true;
  ASSERT_TRUE(state.set_config(first, hooks));
  EXPECT_EQ(slurp(file()), "{\n  \"uploadTelemetry\": true\n}");
  AppConfigPatch second;
  second.close_behavior = CloseBehavior::Hide;
  ASSERT_TRUE(state.set_config(second, hooks));
  EXPECT_EQ(slurp(file()), "{\n  \"uploadTelemetry\": true,\n  \"closeBehavior\": \"hide\"\n}");
  // Field order, not order of setting; no temporary file left behind.
  AppConfigPatch third;
  third.biz_server = "https://api.test";
  third.irm_upload_rate_limit_bytes = 0;
  ASSERT_TRUE(state.set_config(third, hooks));
  EXPECT_EQ(slurp(file()), "{\n  \"uploadTelemetry\": true,\n  \"irmUploadRateLimitBytes\": 0,\n"
                           "  \"bizServer\": \"https://api.test\",\n"
                           "  \"closeBehavior\": \"hide\"\n}");
  EXPECT_EQ(entries(root()), std::vector<std::string>{"config.json"});
  const AppConfig now = state.get_config();
  EXPECT_TRUE(now.upload_telemetry);
  EXPECT_EQ(now.close_behavior, CloseBehavior::Hide);
  EXPECT_EQ(now.irm_upload_rate_limit_bytes, 0u);
  EXPECT_EQ(effective_config(paths_), now);
}

TEST_F(Config, EmptyPatchRewritesTheFileAndStillAppliesEverything) {
  ConfigState state(paths_, effective_config(paths_));
  RecordingHooks hooks;
  ASSERT_TRUE(state.set_config({}, hooks));
  EXPECT_EQ(slurp(file()), "{}");
  put(file(), "{\"updateChannel\":\"nightly\",  \"uploadTelemetry\":false}\n");
  ASSERT_TRUE(state.set_config({}, hooks));
  EXPECT_EQ(slurp(file()), "{\n  \"uploadTelemetry\": false,\n  \"updateChannel\": \"nightly\"\n}");
  // Memory was not re-read from the file: the hooks get what is in memory.
  const std::string telemetry = platform::path_to_text(root() / "telemetry");
  const std::vector<std::string> once{"picker 0 " + telemetry, "irm 1 2097152",
                                      "analytics 0 " + std::string(kDefaultFsServer)};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(hooks.calls, twice);
}

TEST_F(Config, BlankServerFallsBackInMemoryTooWhileTheFileKeepsWhatWasSet) {
  ConfigState state(paths_, effective_config(paths_));
  RecordingHooks hooks;
  AppConfigPatch p;
  p.fs_server = "";
  p.biz_server = "  ";
  p.update_channel = UpdateChannel::Nightly;
  p.telemetry_dir = "";
  ASSERT_TRUE(state.set_config(p, hooks));
  EXPECT_EQ(state.get_config().fs_server, kDefaultFsServer);
  EXPECT_EQ(state.get_config().biz_server, kDefaultBizServer);
  EXPECT_EQ(state.get_config().telemetry_dir, "");
  EXPECT_EQ(slurp(file()), "{\n  \"bizServer\": \"  \",\n  \"fsServer\": \"\",\n"
                           "  \"telemetryDir\": \"\",\n  \"updateChannel\": \"nightly\"\n}");
  EXPECT_EQ(hooks.calls.back(), "analytics 1 " + std::string(kDefaultFsServer));
  EXPECT_EQ(hooks.calls.front(), "picker 0 ");
}

struct ServerCase {
  const char* url;
  bool accepted;
};

class ConfigServerUrl : public Config, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(ConfigServerUrl, OnlyHttpsOrLoopbackMayBeSet) {
  for (const bool biz : {true, false}) {
    ConfigState state(paths_, effective_config(paths_));
    RecordingHooks hooks;
    AppConfigPatch p;
    p.upload_telemetry = true;
    (biz ? p.biz_server : p.fs_server) = GetParam().url;
    const auto done = state.set_config(p, hooks);
    ASSERT_EQ(done.has_value(), GetParam().accepted) << GetParam().url;
    if (done) {
      EXPECT_EQ(biz ? state.get_config().biz_server : state.get_config().fs_server, GetParam().url);
      continue;
    }
    EXPECT_EQ(done.error(), std::string(biz ? "bizServer" : "fsServer") +
                                " 必须是 https 地址或本机回环地址（localhost、127.0.0.1、::1）");
    // Refused as a whole: memory, file and services untouched.
    EXPECT_FALSE(state.get_config().upload_telemetry);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(hooks.calls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ConfigServerUrl,
    ::testing::Values(ServerCase{"https://api.test", true},
                      ServerCase{"http://127.0.0.1:8080", true},
                      ServerCase{"http://localhost:8787", true},
                      ServerCase{"http://[::1]:8080", true}, ServerCase{"http://api.test", false},
                      ServerCase{"http://10.0.0.1", false}, ServerCase{"ftp://localhost", false},
                      ServerCase{"api.test", false}),
    [](const auto& param_info) { return "url" + std::to_string(param_info.index); });

TEST_F(Config, StoreSettingsChangesMemoryAndFileWithoutHooks) {
  ConfigState state(paths_, effective_config(paths_));
  AppConfigPatch p;
  p.close_behavior = CloseBehavior::Exit;
  state.store_settings(p);
  EXPECT_EQ(state.get_config().close_behavior, CloseBehavior::Exit);
  EXPECT_EQ(slurp(file()), "{\n  \"closeBehavior\": \"exit\"\n}");
}

// Restores the working directory when it goes.
struct WorkingDirectory {
  explicit WorkingDirectory(const fs::path& dir) : old(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingDirectory() { fs::current_path(old); }
  fs::path old;
};

TEST_F(Config, WithoutDocumentsNothingIsReadOrWrittenAnywhere) {
  const testkit::TempDir cwd("gridlune-cwd");
  const WorkingDirectory in(cwd.path());
  const AppPaths none;
  ConfigState state(none, effective_config(none));
  RecordingHooks hooks;
  AppConfigPatch p;
  p.upload_telemetry = true;
  ASSERT_TRUE(state.set_config(p, hooks));
  EXPECT_TRUE(state.get_config().upload_telemetry); // memory and services still change
  EXPECT_EQ(hooks.calls.size(), 3u);
  ASSERT_TRUE(save_config(none, p));
  EXPECT_TRUE(entries(cwd.path()).empty());
  EXPECT_EQ(load_config_patch(none), AppConfigPatch{});
}

TEST_F(Config, SaveThatCannotWriteIsLoggedAndLeavesTheOldFile) {
  // A folder in the way of the application root.
  const AppPaths blocked(docs_ / "file-not-folder" / "gridlune");
  put(docs_ / "file-not-folder", "x");
  logging::LogCapture log;
  AppConfigPatch p;
  p.upload_telemetry = true;
  const auto saved = save_config(blocked, p);
  ASSERT_FALSE(saved);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("[WARN][gridlune_pc_lib::commands::config] 保存 config.json 失败"),
            std::string::npos);
}

TEST(ConfigBlank, UnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\v\f"));
  EXPECT_TRUE(is_blank("\u00A0\u2003\u3000\u2028\u0085"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\u200B")); // zero width space is not white space
}

} // namespace
} // namespace gridlune::core::config

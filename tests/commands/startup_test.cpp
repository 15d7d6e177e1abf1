// Launch at login, the show-window marker and the start-up visibility rule.
#include "gridlune/commands/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command_fixture.hpp"
#include "fakes.hpp"
#include "gridlune/logging/capture.hpp"

namespace gridlune::commands {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The flag may stand at any position but must match a whole argument, in case and in length; a
// value after "=" makes it a different argument.
TEST(AutostartFlag, ExactArgumentOnly) {
  struct Case {
    std::vector<std::string> args;
    bool flag;
  };
  const Case cases[] = {
      {{}, false},
      {{"--autostart"}, true},
      {{"x", "--autostart"}, true},
      {{"--autostart=1"}, false},
      {{"--autostartx"}, false},
      {{"--AUTOSTART"}, false},
      {{"-autostart"}, false},
  };
  // back() may not be called on an empty list, so the case without arguments prints an empty text.
  for (const auto& c : cases)
    EXPECT_EQ(has_autostart_flag(c.args), c.flag) << (c.args.empty() ? "" : c.args.back());
}

// The lines written while it lives, without their time stamps.
struct LogCapture {
  logging::LogCapture capture;
  // Skips two bracketed groups. In "[d][t][INFO]x" the pairs "][" stand at 2 and 5, and the text
  // is kept from 6 on. Without a second pair npos + 1 wraps to 0 and the line stays whole.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : capture.lines())
      out.push_back(l.substr(l.find("][", l.find("][") + 2) + 1)); // from "[LEVEL]"
    return out;
  }
};

// minimize x autostart x marker: hidden only for true/true/absent; the marker always goes.
TEST(StartupVisibility, TruthTable) {
  // Bit 1 is minimize, 2 is autostart and 4 is the marker. Only 3 keeps the window hidden; 7 has
  // the same two settings, but the marker brings the window up.
  for (int bits = 0; bits < 8; ++bits) {
    const bool minimize = bits & 1, autostart = bits & 2, marker = bits & 4;
    // A fresh fixture for each case, so that window calls, files and settings do not carry over
    // from the one before.
    CommandFixture f({}, false,
                     autostart ? std::vector<std::string>{"--autostart"}
                               : std::vector<std::string>{"--other"});
    records::AppConfigPatch patch;
    patch.minimize_to_tray_on_startup = minimize;
    f.state->app_config->store_settings(patch);
    fs::create_directories(f.dir / "root");
    if (marker)
      std::ofstream(f.dir / "root" / "show-window-on-next-launch");
    // Created after the settings are stored, so that the single line expected below is the one
    // from the visibility rule.
    LogCapture log;
    const bool shown = apply_startup_visibility(*f.state);
    const bool want_hidden = minimize && autostart && !marker;
    EXPECT_EQ(shown, !want_hidden) << bits;
    EXPECT_EQ(f.shell->window_calls(),
              want_hidden ? std::vector<std::string>{} : std::vector<std::string>{"show:main"});
    // Also holds where the marker changed nothing, such as 4: one left behind would affect a later
    // launch.
    EXPECT_FALSE(fs::exists(f.dir / "root" / "show-window-on-next-launch"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    const auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    EXPECT_EQ(
        lines[0],
        want_hidden
            ? "[INFO][gridlune_pc_lib::commands::window] 启动可见性: 驻留系统托盘（开机自启动 + "
              "已开启启动时最小化）"
            : "[INFO][gridlune_pc_lib::commands::window] 启动可见性: 显示主窗口"
              "（minimizeToTrayOnStartup=" +
                  b(minimize) + ", 开机自启动=" + b(autostart) + ", 重启标记=" + b(marker) + "）");
  }
}

TEST(ShowWindowMarker, WriteAndClear) {
  CommandFixture f;
  // Clearing succeeds although neither the marker nor its folder exists yet.
  EXPECT_EQ(f.text("set_show_window_on_next_launch", R"({"enabled":false})"), "null");
  const std::string missing_root = f.text("set_show_window_on_next_launch", R"({"enabled":true})");
  EXPECT_TRUE(missing_root.starts_with("ERR:")) << missing_root; // the root is not created here
  fs::create_directories(f.dir / "root");
  EXPECT_EQ(f.text("set_show_window_on_next_launch", R"({"enabled":true})"), "null");
  // The marker is an empty file; its presence alone carries the meaning.
  EXPECT_EQ(fs::file_size(f.dir / "root" / "show-window-on-next-launch"), 0u);
  EXPECT_EQ(f.text("set_show_window_on_next_launch", R"({"enabled":false})"), "null");
  EXPECT_FALSE(fs::exists(f.dir / "root" / "show-window-on-next-launch"));
  EXPECT_FALSE(take_show_window_marker(f.dir / "root"));
}

std::string config_file(const CommandFixture& f) {
  std::ifstream in(f.dir / "root" / "config.json", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The login item is changed first and the setting stored only if that worked, so a failure leaves
// the configuration as it was.
TEST(LaunchAtLogin, FacilityThenConfiguration) {
  CommandFixture f;
  EXPECT_EQ(f.text("set_launch_at_login", R"({"enabled":true})"), "null");
  EXPECT_TRUE(f.autostart->enabled());
  EXPECT_EQ(config_file(f), "{\n  \"launchAtLogin\": true\n}");
  EXPECT_TRUE(f.text("get_config").find("\"launchAtLogin\":true") != std::string::npos);

  // The failure stays in force until it is set back to an empty text further down, so it also hits
  // the sync.
  f.autostart->fail_with("access denied");
  EXPECT_EQ(f.text("set_launch_at_login", R"({"enabled":false})"),
            "ERR:开机自启动设置失败: access denied");
  EXPECT_EQ(config_file(f), "{\n  \"launchAtLogin\": true\n}"); // configuration unchanged
  EXPECT_TRUE(f.text("get_config").find("\"launchAtLogin\":true") != std::string::npos);

  // At start: re-enabled when on (a failure is a warning), never disabled when off.
  LogCapture log;
  sync_autostart(*f.state);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "[WARN][gridlune_pc_lib::commands::window] 同步开机自启动登录项失败: access denied");
  f.autostart->fail_with("");
  // Switched off behind the configuration's back, which still says true, so the sync has something
  // to restore.
  EXPECT_TRUE(f.autostart->disable());
  sync_autostart(*f.state);
  EXPECT_TRUE(f.autostart->enabled());
  records::AppConfigPatch off;
  off.launch_at_login = false;
  // Now the opposite mismatch: the setting is off while the login item is still on.
  f.state->app_config->store_settings(off);
  const int calls = f.autostart->calls();
  sync_autostart(*f.state);
  // The unchanged call count shows that the facility was not even asked, which the enabled state
  // alone could not tell.
  EXPECT_EQ(f.autostart->calls(), calls);
  EXPECT_TRUE(f.autostart->enabled());
}

// Remembering is separate from the choice itself: "hide" without it acts on the window and writes
// no file, while "exit" with it also stores closeBehavior.
TEST(CloseChoice, HideOrExitAndRemember) {
  CommandFixture f;
  EXPECT_EQ(f.text("handle_close_choice", R"({"choice":"hide","remember":false})"), "null");
  EXPECT_EQ(f.shell->window_calls(), std::vector<std::string>{"hide:main"});
  EXPECT_FALSE(std::filesystem::exists(f.dir / "root" / "config.json"));
  EXPECT_FALSE(f.state->quitting);

  // The object form with a null value means the same as the plain string "exit".
  EXPECT_EQ(f.text("handle_close_choice", R"({"choice":{"exit":null},"remember":true})"), "null");
  EXPECT_EQ(config_file(f), "{\n  \"closeBehavior\": \"exit\"\n}");
  // An exit has to set the state's quitting flag as well as ask the shell to end with code 0;
  // hiding left the flag unset.
  EXPECT_TRUE(f.state->quitting);
  EXPECT_EQ(f.shell->exit_code(), 0);
  EXPECT_TRUE(f.text("get_config").find("\"closeBehavior\":\"exit\"") != std::string::npos);
}

} // namespace
} // namespace gridlune::commands

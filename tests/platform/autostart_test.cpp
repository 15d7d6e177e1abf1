/*
 * Checks how the program registers itself to start at login. The first two tests compare the
 * quoted command lines for desktop entries and for Windows as plain strings, so both run on either
 * system. The others take a login item through enabling, querying and disabling, with a temporary
 * folder for the desktop entry and, on Windows, the real Run key.
 */
#include "gridlune/platform/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::platform {
namespace {

namespace fs = std::filesystem;

// An argument is left bare unless a character in it calls for quotes. An empty one must be quoted,
// or it would vanish from the command.
TEST(DesktopExec, QuotesArgumentsThatNeedIt) {
  struct Case {
    const char* exe;
    std::vector<std::string> args;
    const char* exec;
  };
  // Two rounds of escaping follow each other. In the last case one backslash becomes two inside
  // the quotes, and doubling for the string value makes four. A percent sign is doubled because a
  // single one starts a field code, and needs no quotes for that.
  const Case cases[] = {
      {"/opt/gl/gridlune-pc", {"--autostart"}, "/opt/gl/gridlune-pc --autostart"},
      {"/home/a b/gridlune-pc", {"--autostart"}, "\"/home/a b/gridlune-pc\" --autostart"},
      // Inside quotes ", `, $ and \ get a backslash; then the string value doubles backslashes.
      {"/x/$HOME\"q", {}, "\"/x/\\\\$HOME\\\\\"q\""},
      {"/x/100%", {""}, "/x/100%% \"\""},
      {"/x/a\\b", {}, "\"/x/a\\\\\\\\b\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_exec_value(fs::path(c.exe), c.args), c.exec) << c.exe;
}

// Backslashes are literal unless they stand before a quote.
TEST(WindowsCommandLine, QuotesByTheRuntimeRules) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"--autostart"}, "\"C:\\P F\\gl.exe\" --autostart"},
      {{"a b"}, "\"C:\\P F\\gl.exe\" \"a b\""},
      {{""}, "\"C:\\P F\\gl.exe\" \"\""},
      {{"a\"b"}, "\"C:\\P F\\gl.exe\" \"a\\\"b\""},
      {{"x y\\"}, "\"C:\\P F\\gl.exe\" \"x y\\\\\""},
      {{"c:\\d\\"}, "\"C:\\P F\\gl.exe\" c:\\d\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows_command_line(fs::path("C:\\P F\\gl.exe"), c.args), c.line) << c.line;
}

// The folder does not exist at first, so enable has to create it. The first field of the login
// item gives the file its name.
TEST(XdgAutostart, EnableWritesTheEntryDisableRemovesIt) {
  testkit::TempDir dir("gridlune-autostart");
  XdgAutostart item(LoginItem{"gridlune-pc",
                              "GridLune Telemetry Analytics",
                              fs::path("/opt/gl/gridlune-pc"),
                              {"--autostart"}},
                    dir / "config" / "autostart");
  EXPECT_EQ(*item.is_enabled(), false);
  EXPECT_TRUE(item.disable()); // nothing there: still success
  const auto enabled = item.enable();
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_EQ(*item.is_enabled(), true);
  std::string text;
  {
    std::ifstream in(dir / "config" / "autostart" / "gridlune-pc.desktop", std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  } // closed: Windows renames nothing over an open file
  // The whole file is compared, so the order of the keys counts as well.
  EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nVersion=1.0\n"
                  "Name=GridLune Telemetry Analytics\nExec=/opt/gl/gridlune-pc --autostart\n"
                  "Terminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n");
  const auto again = item.enable(); // rewritten, not duplicated
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(item.disable());
  EXPECT_EQ(*item.is_enabled(), false);
  EXPECT_FALSE(fs::exists(dir / "config" / "autostart" / "gridlune-pc.desktop"));
}

// With no folder known, enabling fails, but disabling succeeds and the query answers false and not
// an error, since nothing can be registered.
TEST(XdgAutostart, UnknownFolder) {
  XdgAutostart item(LoginItem{"g", "G", fs::path("/g"), {}}, std::nullopt);
  EXPECT_FALSE(item.enable());
  EXPECT_TRUE(item.disable());
  EXPECT_EQ(*item.is_enabled(), false);
  FixedKnownFolders none;
  EXPECT_EQ(xdg_autostart_dir(none), std::nullopt);
  none.roaming_folder = fs::path("/h/.config");
  EXPECT_EQ(xdg_autostart_dir(none), fs::path("/h/.config") / "autostart");
}

} // namespace
} // namespace gridlune::platform

#ifdef _WIN32
namespace gridlune::platform {
namespace {

// The Run key round trip, under a value name no real program uses.
TEST(RunKeyAutostart, EnableQueryDisable) {
  // This writes to the registry of the machine running the test.
  auto item = system_autostart(LoginItem{
      "gridlune-pc-test-item", "Test", std::filesystem::path("C:\\P F\\gl.exe"), {"--autostart"}});
  // Disabling first clears a value left by an earlier run that stopped halfway, so the next check
  // starts from a known state.
  ASSERT_TRUE(item->disable());
  EXPECT_EQ(*item->is_enabled(), false);
  ASSERT_TRUE(item->enable());
  EXPECT_EQ(*item->is_enabled(), true);
  ASSERT_TRUE(item->disable());
  EXPECT_EQ(*item->is_enabled(), false);
}

} // namespace
} // namespace gridlune::platform
#endif

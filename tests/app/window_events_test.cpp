#include "gridlune/app/window_events.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace gridlune::app {
namespace {

using records::CloseBehavior;

// Records what the logic did to the windows, as "show:main", "emit:window://close-requested".
class FakeWindows final : public WindowPort {
public:
  std::set<std::string, std::less<>> open{"main"};
  bool tray = true;
  std::vector<std::string> calls;
  std::optional<int> exit_code;

  bool has_window(std::string_view label) override { return open.contains(label); }
  void show(std::string_view l) override { note("show", l); }
  void unminimize(std::string_view l) override { note("unminimize", l); }
  void focus(std::string_view l) override { note("focus", l); }
  void hide(std::string_view l) override { note("hide", l); }
  void minimize(std::string_view l) override { note("minimize", l); }
  void close(std::string_view l) override { note("close", l); }
  void emit(std::string_view event, std::string_view payload) override {
    calls.push_back("emit:" + std::string(event) + "=" + std::string(payload));
  }
  void exit(int code) override {
    calls.push_back("exit:" + std::to_string(code));
    exit_code = code;
  }
  bool tray_available() override { return tray; }

private:
  void note(std::string_view op, std::string_view label) {
    if (open.contains(label))
      calls.push_back(std::string(op) + ":" + std::string(label));
  }
};

class FakeState final : public CloseState {
public:
  bool quit = false;
  std::optional<CloseBehavior> behavior = CloseBehavior::Ask;
  bool quitting() override { return quit; }
  void set_quitting() override { quit = true; }
  std::optional<CloseBehavior> close_behavior() override { return behavior; }
};

using Calls = std::vector<std::string>;

struct CloseCase {
  const char* name;
  std::optional<CloseBehavior> behavior; // nullopt: the configuration cannot be read
  bool quitting;
  bool inspect_open;
  bool tray;
  bool prevented;
  Calls calls;
};

class MainCloseRequest : public testing::TestWithParam<CloseCase> {};

TEST_P(MainCloseRequest, FollowsTheCloseBehaviour) {
  const CloseCase& c = GetParam();
  FakeWindows windows;
  windows.tray = c.tray;
  if (c.inspect_open)
    windows.open.insert("inspect");
  FakeState state;
  state.behavior = c.behavior;
  state.quit = c.quitting;
  WindowEvents events(windows, state);

  EXPECT_EQ(events.on_close_requested("main"), c.prevented);
  EXPECT_EQ(windows.calls, c.calls);
  EXPECT_FALSE(windows.exit_code.has_value());
}

const std::string kAsk = R"(emit:window://close-requested={"tray":true})";

INSTANTIATE_TEST_SUITE_P(
    Table, MainCloseRequest,
    testing::Values(
        CloseCase{"ask", CloseBehavior::Ask, false, false, true, true, {kAsk}},
        CloseCase{"ask_closes_the_log_window",
                  CloseBehavior::Ask,
                  false,
                  true,
                  true,
                  true,
                  {"close:inspect", kAsk}},
        CloseCase{"unreadable_configuration_asks", std::nullopt, false, false, true, true, {kAsk}},
        CloseCase{"ask_without_tray_says_so",
                  CloseBehavior::Ask,
                  false,
                  false,
                  false,
                  true,
                  {R"(emit:window://close-requested={"tray":false})"}},
        CloseCase{"hide", CloseBehavior::Hide, false, false, true, true, {"hide:main"}},
        CloseCase{"hide_closes_the_log_window",
                  CloseBehavior::Hide,
                  false,
                  true,
                  true,
                  true,
                  {"close:inspect", "hide:main"}},
        CloseCase{"hide_without_tray_minimizes",
                  CloseBehavior::Hide,
                  false,
                  false,
                  false,
                  true,
                  {"minimize:main"}},
        CloseCase{
            "exit_lets_it_close", CloseBehavior::Exit, false, true, true, false, {"close:inspect"}},
        CloseCase{
            "quitting_lets_it_close_untouched", CloseBehavior::Ask, true, true, true, false, {}},
        CloseCase{"quitting_wins_over_hide", CloseBehavior::Hide, true, false, true, false, {}}),
    [](const testing::TestParamInfo<CloseCase>& p) { return p.param.name; });

TEST(WindowEvents, OtherWindowsCloseFreelyAndOnlyTheLogWindowReportsItsEnd) {
  FakeWindows windows;
  windows.open.insert("inspect");
  FakeState state;
  WindowEvents events(windows, state);
  EXPECT_FALSE(events.on_close_requested("inspect"));
  EXPECT_FALSE(events.on_close_requested("other"));
  EXPECT_TRUE(windows.calls.empty());

  events.on_destroyed("main");
  events.on_destroyed("other");
  EXPECT_TRUE(windows.calls.empty());
  events.on_destroyed("inspect");
  EXPECT_EQ(windows.calls, Calls{"emit:inspect://closed=null"});
}

TEST(WindowEvents, ShowMainWindowShowsUnminimizesAndFocusesInThisOrder) {
  FakeWindows windows;
  FakeState state;
  WindowEvents events(windows, state);
  events.show_main_window();
  EXPECT_EQ(windows.calls, (Calls{"show:main", "unminimize:main", "focus:main"}));

  FakeWindows none;
  none.open.clear();
  WindowEvents nothing(none, state);
  nothing.show_main_window();
  nothing.hide_main_window();
  EXPECT_TRUE(none.calls.empty());
}

TEST(Tray, MenuHasShowThenQuit) {
  const auto items = tray_menu_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "tray-show");
  EXPECT_EQ(items[0].text, "Show Window");
  EXPECT_EQ(items[1].id, "tray-quit");
  EXPECT_EQ(items[1].text, "Quit");
  EXPECT_EQ(kTrayId, "main-tray");
}

struct TrayMenuCase {
  const char* name;
  const char* item;
  CloseBehavior behavior;
  Calls calls;
  bool quitting;
};

class TrayMenu : public testing::TestWithParam<TrayMenuCase> {};

TEST_P(TrayMenu, ActsOnItsItem) {
  const TrayMenuCase& c = GetParam();
  FakeWindows windows;
  FakeState state;
  state.behavior = c.behavior;
  WindowEvents events(windows, state);
  events.on_tray_menu_event(c.item);
  EXPECT_EQ(windows.calls, c.calls);
  EXPECT_EQ(state.quit, c.quitting);
  if (c.quitting) {
    // A close request arriving after Quit is let through, whatever the behaviour.
    windows.calls.clear();
    EXPECT_FALSE(events.on_close_requested("main"));
    EXPECT_TRUE(windows.calls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrayMenu,
    testing::Values(
        TrayMenuCase{"show",
                     "tray-show",
                     CloseBehavior::Ask,
                     {"show:main", "unminimize:main", "focus:main"},
                     false},
        TrayMenuCase{"quit_when_asking", "tray-quit", CloseBehavior::Ask, {"exit:0"}, true},
        TrayMenuCase{"quit_when_hiding", "tray-quit", CloseBehavior::Hide, {"exit:0"}, true},
        TrayMenuCase{"unknown_item", "tray-other", CloseBehavior::Ask, {}, false}),
    [](const testing::TestParamInfo<TrayMenuCase>& p) { return p.param.name; });

TEST(Tray, OnlyTheLeftButtonsReleaseShowsTheWindow) {
  for (const TrayButton button : {TrayButton::Left, TrayButton::Right, TrayButton::Middle}) {
    for (const TrayPhase phase : {TrayPhase::Press, TrayPhase::Release, TrayPhase::DoubleClick,
                                  TrayPhase::Enter, TrayPhase::Move, TrayPhase::Leave}) {
      FakeWindows windows;
      FakeState state;
      WindowEvents events(windows, state);
      events.on_tray_icon_event(button, phase);
      const bool shows = button == TrayButton::Left && phase == TrayPhase::Release;
      EXPECT_EQ(windows.calls.size(), shows ? 3u : 0u)
          << static_cast<int>(button) << "/" << static_cast<int>(phase);
    }
  }
}

} // namespace
} // namespace gridlune::app

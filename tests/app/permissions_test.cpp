#include "gridlune/app/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

#include "gridlune/app/service_hosts.hpp"

namespace gridlune::app {
namespace {

struct AclCase {
  const char* window;
  const char* command;
  bool allowed;
};

// Refusals name the command in the shell's text.
TEST(Permissions, GrantsEachWindowItsCommandsOnly) {
  const PermissionTable table = build_permission_table(BuildKind::Release);
  const AclCase cases[] = {
      // What the interface relies on, from the main window.
      {"main", "plugin:app|version", true},
      {"main", "plugin:event|listen", true},
      {"main", "plugin:event|emit_to", true},
      {"main", "plugin:window|is_maximized", true},
      {"main", "plugin:window|get_all_windows", true},
      {"main", "plugin:window|internal_toggle_maximize", true},
      {"main", "plugin:window|minimize", true},
      {"main", "plugin:window|toggle_maximize", true},
      {"main", "plugin:window|close", true},
      {"main", "plugin:window|start_dragging", true},
      {"main", "plugin:window|set_theme", true},
      {"main", "plugin:window|unminimize", true},
      {"main", "plugin:window|show", true},
      {"main", "plugin:window|set_focus", true},
      {"main", "plugin:webview|create_webview_window", true},
      {"main", "plugin:dialog|open", true},
      {"main", "plugin:http|fetch", true},
      {"main", "plugin:process|restart", true},
      {"main", "plugin:updater|download_and_install", true},
      {"main", "plugin:opener|open_url", true},
      // Never granted.
      {"main", "plugin:window|hide", false},
      {"main", "plugin:window|maximize", false},
      {"main", "plugin:window|set_size", false},
      {"main", "plugin:window|create", false},
      {"main", "plugin:opener|open_path", false},
      {"main", "plugin:autostart|enable", false},
      {"main", "plugin:autostart|is_enabled", false},
      {"main", "plugin:log|log", false},
      {"main", "plugin:Window|close", false},
      {"main", "plugin:window|close ", false},
      // The inspect window: events and its theme only.
      {"inspect", "plugin:event|listen", true},
      {"inspect", "plugin:event|unlisten", true},
      {"inspect", "plugin:event|emit", true},
      {"inspect", "plugin:event|emit_to", true},
      {"inspect", "plugin:window|set_theme", true},
      {"inspect", "plugin:app|version", false},
      {"inspect", "plugin:http|fetch", false},
      {"inspect", "plugin:window|close", false},
      {"inspect", "plugin:webview|create_webview_window", false},
      // Any other label: no facility command at all.
      {"other", "plugin:event|listen", false},
      {"mai*", "plugin:app|version", false},
      {"", "plugin:app|version", false},
  };
  for (const auto& c : cases) {
    const auto auth = authorize(table, c.window, c.command, true);
    EXPECT_EQ(auth.has_value(), c.allowed) << c.window << " " << c.command;
    if (!c.allowed && !auth) {
      EXPECT_EQ(auth.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
  // A page that is not ours is granted nothing, even under a granted label.
  EXPECT_FALSE(authorize(table, "main", "plugin:app|version", false));
}

TEST(Permissions, ResolvesToTheDocumentedSets) {
  const PermissionTable table = build_permission_table(BuildKind::Release);
  std::size_t main_commands = 0, main_grants = 0, inspect_grants = 0;
  std::set<std::string> facilities;
  for (const auto& [name, grants] : table.allowed) {
    bool main = false;
    for (const Grant& g : grants) {
      ASSERT_EQ(g.windows.size(), 1u) << name;
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_TRUE(g.local);
      if (g.windows[0] == "main") {
        main = true;
        ++main_grants;
      } else {
        EXPECT_EQ(g.windows[0], "inspect") << name;
        ++inspect_grants;
      }
      EXPECT_EQ(g.scope.has_value(), name == "plugin:http|fetch" && g.scope == 1u) << name;
    }
    main_commands += main ? 1 : 0;
    facilities.insert(std::string(split_facility_command(name)->facility));
  }
  EXPECT_EQ(main_commands, 117u);
  EXPECT_EQ(main_grants, 119u);
  EXPECT_EQ(inspect_grants, 5u);
  EXPECT_EQ(table.allowed.at("plugin:dialog|open").size(), 2u);
  EXPECT_EQ(table.allowed.at("plugin:http|fetch").size(), 2u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_FALSE(table.own_commands_tested);
  EXPECT_EQ(facilities, (std::set<std::string>{"app", "dialog", "event", "http", "image", "menu",
                                               "opener", "path", "process", "resources", "tray",
                                               "updater", "webview", "window"}));
  ASSERT_EQ(table.command_scopes.size(), 1u);
  ASSERT_EQ(table.facility_scopes.size(), 1u);
  EXPECT_EQ(table.facility_scopes.at("opener").allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

struct FetchCase {
  const char* url;
  bool allowed;
};

TEST(Permissions, HttpScopeOfEachBuild) {
  const std::string api(kApiServiceBase), hub(kHubServiceBase);
  const std::string api_host = api.substr(api.find("//") + 2);
  const FetchCase common[] = {
      {"https://api.gridlune.com/login", true},
      {"https://api.gridlune.com/telemetry/ownPage?pageNum=1&pageSize=10", true},
      {"https://hub.gridlune.com/file/ibt?file=a.ibt", true},
      {"https://track-assets.gridlune.com/data/track/assets", true},
      {"https://members-assets.iracing.com/x.png", true},
      {"https://images-static.iracing.com/x.png", true},
      {"https://edge.gridlune.com/x", true},
      {"http://api.gridlune.com/login", false},
      {"https://api.gridlune.com:8443/login", false},
      {"https://evil.example/", false},
      {"http://localhost:1420/", false},
      {"https://localhost:8787/", false},
      {"http://127.0.0.1:8787/", false},
      {"not a url", false},
  };
  ASSERT_EQ(api, "https://api.gridlune.com");
  ASSERT_EQ(hub, "https://hub.gridlune.com");
  for (const BuildKind kind : {BuildKind::Release, BuildKind::Test}) {
    const PermissionTable table = build_permission_table(kind);
    const auto auth = authorize(table, "main", "plugin:http|fetch", true);
    ASSERT_TRUE(auth);
    for (const auto& c : common) {
      const auto r = check_fetch_url(*auth, c.url);
      EXPECT_EQ(r.has_value(), c.allowed) << c.url;
      if (!r) {
        EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + std::string(c.url));
      }
    }
    // The loopback development servers exist in test builds only.
    const bool test = kind == BuildKind::Test;
    EXPECT_EQ(check_fetch_url(*auth, "http://localhost:8787/login").has_value(), test);
    EXPECT_EQ(check_fetch_url(*auth, "http://localhost:8080/a?b=c").has_value(), test);
    EXPECT_EQ(table.command_scopes.at(1).allow.size(), test ? 8u : 6u);
  }
  // A grant without a scope adds no URL.
  EXPECT_FALSE(check_fetch_url(Authorization{}, "https://api.gridlune.com/"));
}

TEST(Permissions, DenyListWinsOverAllowList) {
  Authorization auth;
  auth.command_scopes.push_back(
      Scope{{"https://api.gridlune.com/*"}, {"https://api.gridlune.com/admin*"}});
  EXPECT_TRUE(check_fetch_url(auth, "https://api.gridlune.com/login"));
  EXPECT_FALSE(check_fetch_url(auth, "https://api.gridlune.com/admin/x"));
}

TEST(Permissions, OpenerAdmitsItsSchemesOnly) {
  const PermissionTable table = build_permission_table(BuildKind::Release);
  const FetchCase cases[] = {
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"http://example.com/", true},
      {"https://example.com/x?y", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"HTTPS://example.com/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto r = check_opener_url(table, c.url);
    EXPECT_EQ(r.has_value(), c.allowed) << c.url;
    if (!r) {
      EXPECT_EQ(r.error(), "Not allowed to open url " + std::string(c.url));
    }
  }
}

TEST(Permissions, SplitsFacilityCommandNames) {
  EXPECT_EQ(split_facility_command("plugin:window|hide")->facility, "window");
  EXPECT_EQ(split_facility_command("plugin:window|hide")->command, "hide");
  EXPECT_FALSE(split_facility_command("get_config"));
  EXPECT_FALSE(split_facility_command("plugin:window"));
  EXPECT_FALSE(split_facility_command("plugin:|hide"));
  EXPECT_FALSE(split_facility_command("plugin:window|"));
  EXPECT_EQ(command_not_found_text("x"), "Command x not found");
  EXPECT_EQ(plugin_not_found_text("updater"), "plugin updater not found");
}

} // namespace
} // namespace gridlune::app

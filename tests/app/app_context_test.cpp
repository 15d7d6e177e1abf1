/*
 * Pins the values of the built application context and checks that both ways of building it agree.
 * The first test compares identity, window, updater, icon and permissions with literal values, so
 * a deliberate change to one of them must be made here too. The second builds through
 * run_app_context_builder and directly, then compares the parts.
 */
#include "gridlune/app/app_context.hpp"

#include <gtest/gtest.h>

#include "gridlune/app/service_hosts.hpp"

namespace gridlune::app {
namespace {

TEST(AppContext, HoldsTheProgramsIdentityWindowAndSettings) {
  const AppContext ctx = build_app_context(embedded_interface_assets());
  EXPECT_EQ(ctx.identity, (AppIdentity{"com.qostavel.gridlune-pc", "gridlune-pc", "1.0.1"}));
  EXPECT_EQ(ctx.identity.identifier.size(), 24u);
  EXPECT_EQ(ctx.package, (PackageInfo{"gridlune-pc", 1, 0, 1}));
  // Fatal, since the checks below depend on the window being there.
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig* main = ctx.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "GridLune Telemetry Analytics");
  EXPECT_EQ(main->width, 1440);
  EXPECT_EQ(main->height, 900);
  EXPECT_EQ(main->min_width, 1024);
  EXPECT_EQ(main->min_height, 700);
  EXPECT_FALSE(main->max_width);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->decorations);
  EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable);
  // A label that was not configured finds no window.
  EXPECT_FALSE(ctx.window("inspect"));

  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  EXPECT_EQ(ctx.updater.endpoints[0],
            std::string(kHubServiceBase) +
                "/file/pc-client/manifest?target={{target}}&arch={{arch}}&current_version={{"
                "current_version}}&channel=stable");
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
  EXPECT_EQ(ctx.updater.windows_install_mode, "passive");
  EXPECT_EQ(ctx.icon_set.front(), "icons/32x32.png");

  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // 32 x 32 pixels at 4 bytes each.
  ASSERT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // Bytes 3, 7, 11 and so on are the alpha values: the icon is fully opaque.
  for (std::size_t i = 3; i < 4096; i += 4)
    EXPECT_EQ(ctx.default_window_icon.rgba[i], 0xFF);
  EXPECT_EQ(ctx.permissions.allowed.size(), 117u);
}

TEST(AppContext, BuildsTheSameOnItsOwnThread) {
  const auto a = run_app_context_builder(embedded_interface_assets(), BuildKind::Release);
  // error() is evaluated only when the assertion fails.
  ASSERT_TRUE(a) << a.error();
  const AppContext b = build_app_context(embedded_interface_assets());
  EXPECT_EQ(a->identity, b.identity);
  EXPECT_EQ(a->windows, b.windows);
  EXPECT_EQ(a->updater, b.updater);
  EXPECT_EQ(a->default_window_icon, b.default_window_icon);
  EXPECT_EQ(a->permissions.allowed, b.permissions.allowed);
  // Compares addresses, not contents: both contexts must refer to the same embedded entries, not
  // to copies.
  EXPECT_EQ(a->assets.entries().data(), b.assets.entries().data());
}

} // namespace
} // namespace gridlune::app

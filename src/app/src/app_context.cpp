/*
 * Builds the program's fixed description: identity, main window, updater settings, icon and
 * permission table. build_app_context fills one AppContext from constants, the given assets and
 * the build kind. run_app_context_builder runs it on a thread with an 8 MiB stack and turns a
 * failure there into an error text.
 */
#include "gridlune/app/app_context.hpp"

#include <exception>
#include <utility>

#include "gridlune/app/service_hosts.hpp"
#include "gridlune/platform/sized_thread.hpp"

namespace gridlune::app {
namespace {

// The updater's public key: minisign form, one Base64 text of 152 characters. The matching
// secret key signs release packages outside this repository.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDM5RjRCMEU3NjQ0QjY4MjMKUldRamFFdGs1N"
    "0QwT1ZzWFJmbm5ScWpKVDZnR1pzb3J3V3hLWnpNSlA4T2lNK2tPQzJBeVpXTmMK";

// The default window icon: 32 by 32, fully opaque, the mark's blue with a lighter lune.
Icon make_default_icon() {
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const int dx = static_cast<int>(x) - 15, dy = static_cast<int>(y) - 15;
      const int ex = static_cast<int>(x) - 20, ey = static_cast<int>(y) - 12;
      // Pixels inside the disc but outside the bite are white. At (8, 15) the disc sum is 49 <=
      // 121 and the bite sum 153 > 81, so it is white; (20, 12) is the bite's centre and stays
      // blue.
      const bool disc = dx * dx + dy * dy <= 11 * 11;
      const bool bite = ex * ex + ey * ey <= 9 * 9;
      std::uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
      if (disc && !bite) {
        p[0] = 0xFF, p[1] = 0xFF, p[2] = 0xFF;
      } else {
        p[0] = 0x1B, p[1] = 0x7B, p[2] = 0xF0;
      }
      p[3] = 0xFF;
    }
  }
  return icon;
}

} // namespace

// The pointer goes into `windows`, so it holds only until that vector changes or the context is
// moved from or destroyed; null for an unknown label.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const WindowConfig& w : windows)
    if (w.label == label)
      return &w;
  return nullptr;
}

AppContext build_app_context(InterfaceAssets assets, BuildKind build) {
  AppContext ctx;
  ctx.identity = {"com.qostavel.gridlune-pc", "gridlune-pc", "1.0.1"};

  WindowConfig main;
  main.label = std::string(kMainWindowLabel);
  main.create = true;
  main.url = "index.html";
  main.title = std::string(kMainWindowTitle);
  main.width = 1440;
  main.height = 900;
  main.min_width = 1024;
  main.min_height = 700;
  main.visible = false;
  main.decorations = false;
  ctx.windows.push_back(std::move(main));

  ctx.dev_server_url = "http://localhost:1420/";
  ctx.icon_set = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                  "icons/icon.ico"};
  // Joined by concatenation, so the double braces stay in the stored text; std::format would
  // reduce them to single ones.
  ctx.updater.endpoints = {std::string(kHubServiceBase) +
                           "/file/pc-client/manifest?target={{target}}&arch={{arch}}&current_"
                           "version={{current_version}}&channel=stable"};
  ctx.updater.pubkey = std::string(kUpdaterPubkey);
  ctx.updater.windows_install_mode = "passive";
  ctx.assets = assets;
  ctx.default_window_icon = make_default_icon();
  // Repeats the version in `identity` as numbers; change both together.
  ctx.package = {"gridlune-pc", 1, 0, 1};
  ctx.permissions = build_permission_table(build);
  ctx.build = build;
  return ctx;
}

} // namespace gridlune::app

namespace gridlune::app {

std::expected<AppContext, std::string> run_app_context_builder(InterfaceAssets assets,
                                                               BuildKind build) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::optional<AppContext> built;
  bool failed = false;
  // The lambda writes `built` and `failed` by reference and both are read right after, so this
  // relies on the call returning only once the lambda has ended.
  const auto started = platform::run_on_sized_thread(kStack, [&] {
    try {
      built = build_app_context(assets, build);
    } catch (...) {
      // The exception's own text is dropped here; the caller gets the fixed message below.
      failed = true;
    }
  });
  if (!started)
    return std::unexpected("unable to create thread with 8MiB stack: " + started.error());
  if (failed || !built)
    return std::unexpected("the generated application context failed during creation");
  return std::move(*built);
}

} // namespace gridlune::app

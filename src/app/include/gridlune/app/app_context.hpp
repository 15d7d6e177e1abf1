#pragma once
// The application context: everything the shell needs to know about this program before its
// event loop runs. Every value is a constant of the build; two builds of the context are equal.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "gridlune/app/assets.hpp"
#include "gridlune/app/permissions.hpp"

namespace gridlune::app {

struct AppIdentity {
  std::string identifier; // reverse-domain form
  std::string product_name;
  std::string version;
  friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

// The one window the shell creates at start. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url; // a path inside the embedded assets
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

// The updater as this program declares it: where releases are announced, the key they are
// signed with and how the Windows installer runs. The updater's own run settings are
// core::update::UpdaterSettings.
struct UpdaterConfig {
  std::vector<std::string> endpoints; // with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                 // minisign public key, Base64
  std::string windows_install_mode;
  friend bool operator==(const UpdaterConfig&, const UpdaterConfig&) = default;
};

// An RGBA image, 8 bits per channel, rows top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const Icon&, const Icon&) = default;
};

struct PackageInfo {
  std::string name;
  std::uint32_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

struct AppContext {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  std::string dev_server_url; // development builds only; a release never loads it
  std::vector<std::string> icon_set;
  UpdaterConfig updater;
  InterfaceAssets assets;
  Icon default_window_icon;
  PackageInfo package;
  PermissionTable permissions;
  BuildKind build = BuildKind::Release;

  // The window definition labelled `label`, or nullptr.
  const WindowConfig* window(std::string_view label) const;
};

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kInspectWindowLabel = "inspect";
inline constexpr std::string_view kMainWindowTitle = "GridLune Telemetry Analytics";

// Builds the context around the embedded assets. No input or output; cannot fail.
AppContext build_app_context(InterfaceAssets assets, BuildKind build = BuildKind::Release);

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack: {}" when that thread cannot be started, or with a
// text saying that the context failed during creation when the builder failed.
std::expected<AppContext, std::string> run_app_context_builder(InterfaceAssets assets,
                                                               BuildKind build);

} // namespace gridlune::app

#pragma once
// The update check: where the manifest of the configured channel is asked for.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/commands/dispatcher.hpp"
#include "gridlune/core/records/config.hpp"
#include "gridlune/core/update/updater.hpp"

namespace gridlune::commands {

inline constexpr std::string_view kUpdateLogTarget = "gridlune_pc_lib::commands::update";

// "{fs}/file/pc-client/manifest?target={{target}}&arch={{arch}}&current_version=
// {{current_version}}&channel={channel}" with fsServer as configured and the channel's text; the
// doubled-brace variables stay for the updater to fill in at each request.
std::string update_endpoint(std::string_view fs_server, records::UpdateChannel channel);

// The endpoint checked as the updater takes it: "更新清单地址非法: {}" when it is no absolute
// http(s) URL, "更新端点非法: {}" when it is plain http to another computer (the manifest decides
// what the program installs).
std::expected<std::string, std::string> checked_update_endpoint(std::string_view fs_server,
                                                                records::UpdateChannel channel);

// The updater facility of the program: its settings (public key, running version) and the
// offered updates that the windows hold by handle until they download them.
class UpdateService {
public:
  explicit UpdateService(core::update::UpdaterSettings settings) : settings_(std::move(settings)) {}

  const core::update::UpdaterSettings& settings() const noexcept { return settings_; }

  // Keeps `offer` for `window` under a new handle, in place of the window's earlier one (so
  // repeated checks never pile up offers).
  std::uint32_t keep(std::string_view window, core::update::Updater updater,
                     core::update::UpdateOffer offer);
  struct Held {
    core::update::Updater updater;
    core::update::UpdateOffer offer;
  };
  // The offer that `window` holds under `rid`.
  std::optional<Held> held(std::string_view window, std::uint32_t rid) const;
  // Offers held now, over all windows.
  std::size_t held_count() const;

private:
  struct Entry {
    std::string window;
    std::uint32_t rid;
    Held held;
  };
  const core::update::UpdaterSettings settings_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::uint32_t next_rid_ = 1;
};

// The interface's download and install of the update that `window` holds under `rid`: on the
// runtime's blocking pool; the download's events (DownloadEvent::to_json) go out as events named
// `channel`; `reply` gets null once installed, or the error text. Nothing is installed unless
// the package's signature verified. On Windows the installer then runs and the program must
// end (the shell exits); on Linux the new version runs from the next start (restart_program).
void download_and_install(Runtime& runtime, std::shared_ptr<AppState> state, std::string window,
                          std::uint32_t rid, std::string channel, Reply reply);

// The arguments a restarted program gets: this run's, without the login item's --autostart (a
// restart asked for by the user shows the window).
std::vector<std::string> restart_args(const std::vector<std::string>& args);

// Restarts the program: the services' shut-down steps (the run is marked clean), then a new run
// of the same executable with restart_args. Returns only on failure.
std::expected<void, std::string> restart_program(AppState& state);

} // namespace gridlune::commands

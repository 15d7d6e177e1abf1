// check_update: the update offered on the configured channel, if any; and the updater facility
// behind it (download and install of an offer, restart).
#include "call.hpp"
#include "gridlune/commands/startup.hpp"
#include "gridlune/commands/update.hpp"
#include "gridlune/commands/wiring.hpp"
#include "gridlune/core/records/update.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/http_url.hpp"
#include "gridlune/platform/self_update.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::commands {

namespace {

// Given alone by download_and_install, and behind a "初始化更新器失败" prefix by cmd_check_update.
constexpr std::string_view kUpdaterMissing = "更新服务未初始化";
constexpr std::string_view kProgressChannelPrefix = "updater://progress/";

} // namespace

// Only the channel is filled in here. The double-brace fields stay in the text as placeholders, so
// the result is a template and not yet an address to request. The server base is joined as it
// stands: one ending in "/" gives "//file/pc-client/...".
std::string update_endpoint(std::string_view fs_server, records::UpdateChannel channel) {
  std::string url(fs_server);
  url += "/file/pc-client/manifest?target={{target}}&arch={{arch}}&current_version="
         "{{current_version}}&channel=";
  url += records::enum_text(channel);
  return url;
}

// Refuses a malformed endpoint before an updater is built on it. Plain http passes for a loopback
// host alone, which leaves room for a local server; other hosts need https.
std::expected<std::string, std::string> checked_update_endpoint(std::string_view fs_server,
                                                                records::UpdateChannel channel) {
  std::string url = update_endpoint(fs_server, channel);
  // The template is parsed with its placeholders still in it, so parse_http_url has to accept
  // braces in the query. The parsed form serves the checks only; the caller gets the unchanged
  // text.
  auto parsed = platform::parse_http_url(url);
  if (!parsed)
    return std::unexpected("更新清单地址非法: " + parsed.error());
  if (parsed->scheme != "https" && !platform::is_loopback_host(parsed->host))
    return std::unexpected(std::string("更新端点非法: the update endpoint must use https"));
  return url;
}

// Keeps at most one offer per window. If a window's first check got rid 4 and its next gets rid 5,
// held(window, 4) finds nothing from then on, while the offers of other windows stay.
std::uint32_t UpdateService::keep(std::string_view window, core::update::Updater updater,
                                  core::update::UpdateOffer offer) {
  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const Entry& e) { return e.window == window; });
  // The counter is shared by all windows and is not reset when entries go, so an old handle does
  // not come to mean a newer offer unless the 32-bit value wraps.
  const std::uint32_t rid = next_rid_++;
  entries_.push_back(Entry{std::string(window), rid, Held{std::move(updater), std::move(offer)}});
  return rid;
}

// Window and handle must both match, so a handle given to one window is of no use to another. The
// caller gets a copy: it can work for minutes without the lock, and a new check that drops the
// entry does not disturb it.
std::optional<UpdateService::Held> UpdateService::held(std::string_view window,
                                                       std::uint32_t rid) const {
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_) {
    if (e.window == window && e.rid == rid)
      return e.held;
  }
  return std::nullopt;
}

std::size_t UpdateService::held_count() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void cmd_check_update(Call& call) {
  GL_TRY(state, take_state(call));
  const records::AppConfig config = (*state)->app_config->get_config();
  GL_TRY(endpoint, checked_update_endpoint(config.fs_server, config.update_channel));
  // Null when default_services was given no updater public key. The pointer is copied so that the
  // completion below can still store the offer after this function has returned.
  std::shared_ptr<UpdateService> service = (*state)->updates;
  if (!service) {
    call.reply(std::unexpected("初始化更新器失败: " + std::string(kUpdaterMissing)));
    return;
  }
  // A new updater is made for each check because the endpoint depends on the server and channel
  // configured at that moment.
  auto updater = core::update::Updater::create(service->settings(), std::move(*endpoint));
  if (!updater) {
    call.reply(std::unexpected("初始化更新器失败: " + updater.error()));
    return;
  }
  const std::string channel(records::enum_text(config.update_channel));
  using Checked = std::optional<core::update::UpdateOffer>;
  // The first lambda makes the blocking check, the second turns its result into the reply. Each
  // holds its own copy of the updater; the second one's is later moved into the service, which is
  // why that lambda is mutable.
  call.runtime->run_blocking<Checked>(
      [updater = *updater]() -> std::expected<Checked, std::string> {
        auto offer = updater.check();
        if (!offer)
          return std::unexpected("检查更新失败: " + offer.error());
        return std::move(*offer);
      },
      [service, updater = *updater, channel, window = std::move(call.window),
       reply = std::move(call.reply)](std::expected<Checked, std::string> checked) mutable {
        if (!checked) {
          reply(std::unexpected(std::move(checked.error())));
          return;
        }
        // No error and no offer means the program is up to date: the page gets JSON null, not a
        // failure.
        if (!*checked) {
          logging::info(kUpdateLogTarget, "{} 通道无可用更新", channel);
          reply(json_null());
          return;
        }
        core::update::UpdateOffer& offer = **checked;
        logging::info(kUpdateLogTarget, "{} 通道发现新版本 {}（当前 {}）", channel, offer.version,
                      offer.current_version);
        records::UpdateMetadata meta;
        meta.current_version = offer.current_version;
        meta.version = offer.version;
        meta.date = offer.date;
        meta.body = offer.body;
        meta.raw_json = offer.raw_json;
        // This must stay the last use of `offer`, which refers into `checked` and is moved from
        // here. The metadata fields are therefore copied first.
        meta.rid = service->keep(window, std::move(updater), std::move(offer));
        reply(meta.to_json());
      });
}

// The service, the progress channel and the handle are checked in that order, and no work starts
// until all three pass. A null `state` gives a null service, so the code after the first check can
// use `state` freely.
void download_and_install(Runtime& runtime, std::shared_ptr<AppState> state, std::string window,
                          std::uint32_t rid, std::string channel, Reply reply) {
  std::shared_ptr<UpdateService> service = state ? state->updates : nullptr;
  if (!service) {
    reply(std::unexpected(std::string(kUpdaterMissing)));
    return;
  }
  // Progress goes only to the updater's own channels: a page must not be able to make the core
  // speak on another window event (simulator status, upload progress, ...).
  if (!channel.starts_with(kProgressChannelPrefix) ||
      channel.size() == kProgressChannelPrefix.size()) {
    reply(std::unexpected("the progress channel must start with " +
                          std::string(kProgressChannelPrefix)));
    return;
  }
  auto held = service->held(window, rid);
  if (!held) {
    reply(std::unexpected("no update is held under the handle " + std::to_string(rid)));
    return;
  }
  runtime.run_blocking<platform::UpdateInstalled>(
      [held = std::move(*held), shell = state->context.shell,
       channel = std::move(channel)]() -> std::expected<platform::UpdateInstalled, std::string> {
        auto verified =
            held.updater.download(held.offer, [&](const core::update::DownloadEvent& e) {
              if (shell)
                shell->emit(channel, e.to_json());
            });
        // A failed download ends the job here, so install only receives what download returned as
        // its result.
        if (!verified)
          return std::unexpected(std::move(verified.error()));
        return held.updater.install(*verified);
      },
      [shell = state->context.shell, reply = std::move(reply)](
          std::expected<platform::UpdateInstalled, std::string> installed) mutable {
        if (!installed) {
          reply(std::unexpected(std::move(installed.error())));
          return;
        }
        // The reply goes out before the exit below, which could end the process with the page
        // still waiting.
        reply(json_null());
        // The installer replaces the program: it has to make way.
        if (*installed == platform::UpdateInstalled::ExitNow && shell)
          shell->exit(0);
      });
}

// Drops every occurrence of the flag and keeps the order of the rest. With the flag still there,
// apply_startup_visibility could take the restart for a launch at login and leave the window in
// the tray.
std::vector<std::string> restart_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    if (a != kAutostartFlag)
      out.push_back(a);
  }
  return out;
}

// The executable is looked up first, so a failure there returns with the services still running.
// They are shut down before the new process is asked for.
std::expected<void, std::string> restart_program(AppState& state) {
  GL_TRY_RETURN(executable, platform::current_executable());
  shutdown_services(state);
  return platform::restart_program(*executable, restart_args(state.context.args));
}

} // namespace gridlune::commands

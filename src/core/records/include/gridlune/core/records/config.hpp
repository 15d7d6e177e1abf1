#pragma once
// The configuration: the effective AppConfig (reply of get_config) and the AppConfigPatch kept in
// config.json and sent by set_config, with the enumerations of its two choice members.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gridlune/records/args.hpp"
#include "gridlune/records/codec.hpp"

namespace gridlune::records {

// The configured answer to a close request of the main window.
enum class CloseBehavior : std::uint8_t { Ask, Hide, Exit };
template <> struct EnumTexts<CloseBehavior> {
  static constexpr std::array<std::string_view, 3> texts{"ask", "hide", "exit"};
};

enum class UpdateChannel : std::uint8_t { Stable, Nightly };
template <> struct EnumTexts<UpdateChannel> {
  static constexpr std::array<std::string_view, 2> texts{"stable", "nightly"};
};

// The user's answer to a close request. "exit" comes first, unlike CloseBehavior; the order shows
// in the variant list of the "unknown variant" error.
enum class CloseChoice : std::uint8_t { Exit, Hide };
template <> struct EnumTexts<CloseChoice> {
  static constexpr std::array<std::string_view, 2> texts{"exit", "hide"};
};

// The effective configuration, every member present. Written only. Its defaults belong to the
// command layer, which lays config.json over them.
struct AppConfig {
  bool upload_telemetry = false;
  bool irm_module_enabled = false;
  std::uint64_t irm_upload_rate_limit_bytes = 0; // bytes per second, 0: no limit
  std::string biz_server;
  std::string fs_server;
  std::string telemetry_dir;
  bool launch_at_login = false;
  bool minimize_to_tray_on_startup = false;
  CloseBehavior close_behavior = CloseBehavior::Ask;
  UpdateChannel update_channel = UpdateChannel::Stable;

  static constexpr auto json_record() {
    using T = AppConfig;
    return record<T>(
        "AppConfig", field("uploadTelemetry", &T::upload_telemetry),
        field("irmModuleEnabled", &T::irm_module_enabled),
        field("irmUploadRateLimitBytes", &T::irm_upload_rate_limit_bytes),
        field("bizServer", &T::biz_server), field("fsServer", &T::fs_server),
        field("telemetryDir", &T::telemetry_dir), field("launchAtLogin", &T::launch_at_login),
        field("minimizeToTrayOnStartup", &T::minimize_to_tray_on_startup),
        field("closeBehavior", &T::close_behavior), field("updateChannel", &T::update_channel));
  }

  // The compact text with all ten keys: the reply of get_config.
  std::string to_json() const;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The configuration with every member optional: the content of config.json and the argument
// `config` of set_config. Absent members are left out when written; absent and null are the same
// on reading; an array form may stop early (the missing trailing members are absent).
struct AppConfigPatch {
  std::optional<bool> upload_telemetry;
  std::optional<bool> irm_module_enabled;
  std::optional<std::uint64_t> irm_upload_rate_limit_bytes;
  std::optional<std::string> biz_server;
  std::optional<std::string> fs_server;
  std::optional<std::string> telemetry_dir;
  std::optional<bool> launch_at_login;
  std::optional<bool> minimize_to_tray_on_startup;
  std::optional<CloseBehavior> close_behavior;
  std::optional<UpdateChannel> update_channel;

  static constexpr auto json_record() {
    using T = AppConfigPatch;
    return record<T>(
               "AppConfigPatch", field("uploadTelemetry", &T::upload_telemetry).omit_when_absent(),
               field("irmModuleEnabled", &T::irm_module_enabled).omit_when_absent(),
               field("irmUploadRateLimitBytes", &T::irm_upload_rate_limit_bytes).omit_when_absent(),
               field("bizServer", &T::biz_server).omit_when_absent(),
               field("fsServer", &T::fs_server).omit_when_absent(),
               field("telemetryDir", &T::telemetry_dir).omit_when_absent(),
               field("launchAtLogin", &T::launch_at_login).omit_when_absent(),
               field("minimizeToTrayOnStartup", &T::minimize_to_tray_on_startup).omit_when_absent(),
               field("closeBehavior", &T::close_behavior).omit_when_absent(),
               field("updateChannel", &T::update_channel).omit_when_absent())
        .allow_short_array();
  }

  // The text of config.json: the indented layout, present members only, "{}" when none is
  // present, no final line feed.
  std::string serialize() const;
  // Reads config.json; fails as a whole (no partial patch) at the first fault.
  static std::expected<AppConfigPatch, std::string> from_json(std::string_view text);
  // The value reader: an object or an array of at most ten values; errors have no position.
  static std::expected<AppConfigPatch, std::string> from_value(const Value& v);
  // The argument `config` of set_config, errors wrapped as the command's "invalid args" text.
  static std::expected<AppConfigPatch, std::string> from_args(const InvokePayload& payload);

  friend bool operator==(const AppConfigPatch&, const AppConfigPatch&) = default;
};

// The value reader of a CloseChoice: "exit", "hide" or the one-key object {"exit": null}; null and
// every other kind fail.
std::expected<CloseChoice, std::string> close_choice_from_value(const Value& v);
// The argument `choice` of handle_close_choice, errors wrapped as the command's "invalid args"
// text.
std::expected<CloseChoice, std::string> close_choice_from_args(const InvokePayload& payload);

} // namespace gridlune::records

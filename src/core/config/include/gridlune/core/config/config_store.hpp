#pragma once
// config.json and the effective configuration: the built-in defaults, the settings the user
// changed (the file holds only those, as an AppConfigPatch), and how the two are merged.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gridlune/core/paths/app_paths.hpp"
#include "gridlune/core/records/config.hpp"

namespace gridlune::core::config {

inline constexpr std::string_view kLogTarget = "gridlune_pc_lib::commands::config";

// The services' built-in base URLs (absolute, no trailing slash): the defaults of bizServer and
// fsServer, and what a blank configured value stands for.
inline constexpr std::string_view kDefaultBizServer = "https://api.gridlune.com";
inline constexpr std::string_view kDefaultFsServer = "https://hub.gridlune.com";
inline constexpr std::uint64_t kDefaultIrmUploadRateLimitBytes = 2'097'152;

// The largest config.json read: ten settings take a few hundred bytes.
inline constexpr std::uint64_t kConfigFileLimit = 1 << 20;

// The defaults: IRM module on at 2 MiB/s, every other switch off, ask on close, the stable
// channel, the built-in servers and root/telemetry (empty text without a root).
records::AppConfig default_config(const paths::AppPaths& paths);

// Every member present in `top` replaces the same member of `base`.
void overlay(records::AppConfigPatch& base, const records::AppConfigPatch& top);

// `base` with every member present in `patch` replaced.
records::AppConfig apply_to(const records::AppConfigPatch& patch, records::AppConfig base);

// True when the text is empty or Unicode white space only.
bool is_blank(std::string_view text) noexcept;

// A blank bizServer or fsServer becomes its built-in URL; other values stay as they are.
void fill_blank_servers(records::AppConfig& config);

// Refuses a bizServer or fsServer that is neither an https URL nor a URL of this computer
// (login tokens go to these addresses). Blank values are allowed: they stand for the built-ins.
std::expected<void, std::string> check_server_urls(const records::AppConfigPatch& patch);

// The file's settings; every member absent when there is no root, no file, or a file that is
// not a usable stored file (a link, not a regular file, over kConfigFileLimit, not UTF-8) or not
// a valid patch. Such a file is left as it is until the next save, and nothing is logged.
records::AppConfigPatch load_config_patch(const paths::AppPaths& paths);

// The file laid over the defaults, with blank server URLs replaced by the built-ins. A server URL
// that check_server_urls would refuse (neither https nor this computer) is replaced by its
// built-in URL too, with a warning.
records::AppConfig effective_config(const paths::AppPaths& paths);

// Lays `patch` over the file's current settings and writes the file back whole (indented by two
// spaces, present members only), through a temporary file renamed over the old one. A file
// that exists but cannot be read as a patch is first moved to config.json.bad, with a warning,
// so a hand-edited file is never silently wiped. Without a root nothing is written and the
// result is success. Failures are logged as warnings and returned; callers may ignore them.
std::expected<void, std::string> save_config(const paths::AppPaths& paths,
                                             const records::AppConfigPatch& patch);

} // namespace gridlune::core::config

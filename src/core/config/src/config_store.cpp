/*
 * Reads, merges, checks and writes config.json. effective_config lays the file's patch over the
 * defaults and then repairs the server addresses; save_config reads the file again, lays the new
 * patch over it and replaces the file as a whole. Throughout, an absent patch member means "leave
 * as is", so the file holds only what was set and the rest follows the built-in defaults. No state
 * or lock is kept here: the read and write in save_config are separate steps, which ConfigState
 * guards with its own mutex.
 */
#include "gridlune/core/config/config_store.hpp"

#include <optional>
#include <vector>

#include "gridlune/core/paths/stored_file.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/http_url.hpp"
#include "gridlune/platform/replace_file.hpp"

namespace gridlune::core::config {

namespace fs = std::filesystem;
using records::AppConfig;
using records::AppConfigPatch;

namespace {

// This overload merges one patch into another, the next one fills a plain AppConfig member. In
// both an absent source leaves the target alone, so a patch can replace a setting but not unset
// it.
template <class T> void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from)
    into = from;
}

template <class T> void take(T& into, const std::optional<T>& from) {
  if (from)
    into = *from;
}

// The next code point of valid UTF-8 at `i`, advancing `i`; U+FFFD for a broken sequence.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The lead byte gives the length: 0xC3 >> 5 is 0x6, so two bytes. A stray continuation byte such
  // as 0x80 matches no case and gives 0.
  std::size_t len = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
  // A bad lead byte or a sequence cut off by the end still advances by one, so the loop in
  // is_blank comes to an end.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload bits, 0x0F for three bytes. E3 80 80 thus starts as
  // 0x3, becomes 0xC0 and then 0x3000, the ideographic space.
  char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k)
    cp = (cp << 6) | (b(i + k) & 0x3F);
  i += len;
  return cp;
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The split matters when saving: Missing starts from an empty patch, while Unreadable makes
// save_config move the file aside before it writes.
enum class FileState { Missing, Read, Unreadable };

struct FileRead {
  FileState state = FileState::Missing;
  AppConfigPatch patch;
  paths::StoredText stored; // what was read, for setting it aside
};

// `patch` is filled only in the Read state and is otherwise empty, which is why load_config_patch
// can return it without looking at the state.
FileRead read_config_file(const fs::path& file) {
  FileRead out;
  out.stored = paths::read_stored_text(file, kConfigFileLimit);
  switch (out.stored.state) {
  case paths::StoredState::Missing:
  case paths::StoredState::Unreachable: // not even looked at: nothing to set aside
    return out;
  case paths::StoredState::Unusable:
    out.state = FileState::Unreadable;
    return out;
  case paths::StoredState::Text:
    break;
  }
  auto patch = AppConfigPatch::from_json(out.stored.text);
  if (!patch) {
    out.state = FileState::Unreadable;
    // The parse error travels in `stored`, the record that save_config hands to set_aside.
    out.stored.problem = std::move(patch.error());
    return out;
  }
  out.state = FileState::Read;
  out.patch = std::move(*patch);
  return out;
}

// A server address from the file that set_config would refuse gives way to the built-in one.
void keep_safe_server(std::string& url, std::string_view key, std::string_view fallback) {
  // A blank address passes without a warning; fill_blank_servers replaces it later in
  // effective_config.
  if (is_blank(url) || platform::may_carry_credentials(url))
    return;
  logging::warn(kLogTarget, "config.json 中的 {} 不是 https 地址或本机回环地址，改用默认地址 {}",
                key, fallback);
  url = fallback;
}

} // namespace

AppConfig default_config(const paths::AppPaths& paths) {
  AppConfig c;
  c.upload_telemetry = false;
  c.irm_module_enabled = true;
  c.irm_upload_rate_limit_bytes = kDefaultIrmUploadRateLimitBytes;
  c.biz_server = kDefaultBizServer;
  c.fs_server = kDefaultFsServer;
  c.telemetry_dir = paths.default_telemetry_dir_text();
  c.launch_at_login = false;
  c.minimize_to_tray_on_startup = false;
  c.close_behavior = records::CloseBehavior::Ask;
  c.update_channel = records::UpdateChannel::Stable;
  return c;
}

// A setting added to AppConfigPatch needs a line here and in apply_to. Without this one a new
// value never reaches the file; without the other it never reaches the running configuration.
void overlay(AppConfigPatch& base, const AppConfigPatch& top) {
  take(base.upload_telemetry, top.upload_telemetry);
  take(base.irm_module_enabled, top.irm_module_enabled);
  take(base.irm_upload_rate_limit_bytes, top.irm_upload_rate_limit_bytes);
  take(base.biz_server, top.biz_server);
  take(base.fs_server, top.fs_server);
  take(base.telemetry_dir, top.telemetry_dir);
  take(base.launch_at_login, top.launch_at_login);
  take(base.minimize_to_tray_on_startup, top.minimize_to_tray_on_startup);
  take(base.close_behavior, top.close_behavior);
  take(base.update_channel, top.update_channel);
}

AppConfig apply_to(const AppConfigPatch& patch, AppConfig base) {
  take(base.upload_telemetry, patch.upload_telemetry);
  take(base.irm_module_enabled, patch.irm_module_enabled);
  take(base.irm_upload_rate_limit_bytes, patch.irm_upload_rate_limit_bytes);
  take(base.biz_server, patch.biz_server);
  take(base.fs_server, patch.fs_server);
  take(base.telemetry_dir, patch.telemetry_dir);
  take(base.launch_at_login, patch.launch_at_login);
  take(base.minimize_to_tray_on_startup, patch.minimize_to_tray_on_startup);
  take(base.close_behavior, patch.close_behavior);
  take(base.update_channel, patch.update_channel);
  return base;
}

// Empty text is blank because the loop does not run. A broken sequence reads as U+FFFD, which is
// not white space, so malformed text is not blank.
bool is_blank(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_unicode_space(next_code_point(text, i)))
      return false;
  }
  return true;
}

void fill_blank_servers(AppConfig& config) {
  if (is_blank(config.biz_server))
    config.biz_server = kDefaultBizServer;
  if (is_blank(config.fs_server))
    config.fs_server = kDefaultFsServer;
}

// bizServer is checked first, so when both addresses are refused only its message is returned.
std::expected<void, std::string> check_server_urls(const AppConfigPatch& patch) {
  const auto check = [](std::string_view key,
                        const std::optional<std::string>& url) -> std::expected<void, std::string> {
    if (!url || is_blank(*url) || platform::may_carry_credentials(*url))
      return {};
    return std::unexpected(std::string(key) +
                           " 必须是 https 地址或本机回环地址（localhost、127.0.0.1、::1）");
  };
  if (auto ok = check("bizServer", patch.biz_server); !ok)
    return ok;
  return check("fsServer", patch.fs_server);
}

AppConfigPatch load_config_patch(const paths::AppPaths& paths) {
  const auto file = paths.config_file();
  if (!file)
    return {};
  return read_config_file(*file).patch;
}

AppConfig effective_config(const paths::AppPaths& paths) {
  // The defaults are the base, so a member missing from the file keeps its default.
  AppConfig c = apply_to(load_config_patch(paths), default_config(paths));
  keep_safe_server(c.biz_server, "bizServer", kDefaultBizServer);
  keep_safe_server(c.fs_server, "fsServer", kDefaultFsServer);
  fill_blank_servers(c);
  return c;
}

std::expected<void, std::string> save_config(const paths::AppPaths& paths,
                                             const AppConfigPatch& patch) {
  const auto file = paths.config_file();
  if (!file)
    return {};
  // The warning is logged before `why` is moved into the result.
  const auto fail = [&](std::string why) -> std::expected<void, std::string> {
    logging::warn(kLogTarget, "保存 config.json 失败: {}", why);
    return std::unexpected(std::move(why));
  };
  // Merging starts from the file as it is now, not from memory, so settings the patch does not
  // name survive, including ones edited by hand since the start.
  FileRead current = read_config_file(*file);
  // The save stops if the file cannot be moved aside, since the write below would replace the only
  // copy.
  if (current.state == FileState::Unreadable &&
      !paths::set_aside(*file, current.stored, kLogTarget))
    return fail("无法移走不可读的 config.json");
  AppConfigPatch merged = std::move(current.patch);
  // A file with A and B and a patch with B and C give A, the patch's B, and C.
  overlay(merged, patch);
  if (auto made = paths.create_root(); !made)
    return fail(made.error());
  if (auto written = platform::write_file_replacing(*file, merged.serialize()); !written)
    return fail(written.error());
  return {};
}

} // namespace gridlune::core::config

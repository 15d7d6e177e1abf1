/*
 * Supplies the identifier of this installation: the stored one when it passes the format check,
 * otherwise a new UUID that is written for later runs. A failed write is only logged, so the
 * caller gets a usable id in either case, but the next run may then get a different one.
 */
#include "gridlune/core/analytics/install_id.hpp"

#include <system_error>

#include "gridlune/core/paths/stored_file.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/platform/uuid.hpp"
#include "log_targets.hpp"
#include "trim.hpp"

namespace gridlune::core::analytics {

namespace fs = std::filesystem;
using targets::kInstall;

// Character ranges are spelled out so that the locale plays no part. A UUID in its usual
// 36-character form passes.
bool is_valid_install_id(std::string_view text) noexcept {
  if (text.size() < 8 || text.size() > 64)
    return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

std::string load_or_create_install_id(const fs::path& folder) {
  const fs::path path = folder / kInstallIdFileName;
  auto stored = paths::read_stored_text(path, kInstallIdFileLimit);
  if (stored.state == paths::StoredState::Text) {
    // `id` is a view into stored.text, hence the copy into a string on return.
    const std::string_view id = detail::trim_white_space(stored.text);
    if (is_valid_install_id(id))
      return std::string(id);
    logging::warn(kInstall, "安装标识非法（{}），重新生成", paths::log_preview(id));
  } else if (stored.state == paths::StoredState::Unusable && stored.problem != paths::kNotUtf8) {
    // A link, a folder, a FIFO or a file far too large is not ours to write over: it goes aside
    // first. Bytes that are not text are simply replaced.
    paths::set_aside(path, stored, kInstall);
  }
  std::string id = platform::new_uuid_v4();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Without the folder the write is not tried; the new id is still returned.
  if (ec) {
    logging::warn(kInstall, "写入安装标识失败（本次运行使用内存值）: {}",
                  platform::os_error_text(ec));
  } else if (auto written = platform::write_file_replacing(path, id); !written) {
    logging::warn(kInstall, "写入安装标识失败（本次运行使用内存值）: {}", written.error());
  }
  return id;
}

} // namespace gridlune::core::analytics

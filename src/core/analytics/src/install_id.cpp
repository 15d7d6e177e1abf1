#include "gridlune/core/analytics/install_id.hpp"

#include <system_error>

#include "gridlune/logging/log.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/platform/uuid.hpp"
#include "gridlune/support/text.hpp"
#include "log_targets.hpp"
#include "trim.hpp"

namespace gridlune::core::analytics {

namespace fs = std::filesystem;
using targets::kInstall;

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
  if (auto bytes = platform::read_whole_file(path)) {
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (support::is_valid_utf8(text)) {
      const std::string_view id = detail::trim_white_space(text);
      if (is_valid_install_id(id))
        return std::string(id);
      logging::warn(kInstall, "安装标识非法（{}），重新生成", id);
    }
  }
  std::string id = platform::new_uuid_v4();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    logging::warn(kInstall, "写入安装标识失败（本次运行使用内存值）: {}",
                  platform::os_error_text(ec));
  } else if (auto written = platform::write_file_replacing(path, id); !written) {
    logging::warn(kInstall, "写入安装标识失败（本次运行使用内存值）: {}", written.error());
  }
  return id;
}

} // namespace gridlune::core::analytics

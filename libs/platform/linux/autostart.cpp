/*
 * Supplies the Linux login-item implementation, backed by the XDG autostart directory.
 */
#include "gridlune/platform/autostart.hpp"

namespace gridlune::platform {

std::unique_ptr<Autostart> system_autostart(LoginItem item) {
  return std::make_unique<XdgAutostart>(std::move(item), xdg_autostart_dir(system_known_folders()));
}

} // namespace gridlune::platform

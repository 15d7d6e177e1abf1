/*
 * Describes the running system as text and supplies environment variables to the shared lookup of
 * preferred languages.
 */
#include "gridlune/platform/system_info.hpp"

#include <sys/utsname.h>

#include <cstdlib>

namespace gridlune::platform {

std::string os_description() {
  std::string out;
  struct utsname name {};
  if (::uname(&name) == 0) {
    out = std::string(name.sysname) + " " + name.release;
  } else {
    out = "Linux";
  }
  // The pointer size is that of this program, so a 32-bit build on a 64-bit kernel reports 32-bit.
  out += sizeof(void*) == 8 ? " (64-bit)" : " (32-bit)";
  return out;
}

std::vector<std::string> preferred_ui_languages() {
  return ui_languages_from_posix_env([](const std::string& key) -> std::optional<std::string> {
    const char* value = std::getenv(key.c_str());
    if (value == nullptr)
      return std::nullopt;
    return std::string(value);
  });
}

} // namespace gridlune::platform

#include "gridlune/platform/local_time.hpp"

#include <ctime>

namespace gridlune::platform {

LocalDateTime local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  const bool ok = localtime_s(&tm, &now) == 0 || gmtime_s(&tm, &now) == 0;
#else
  const bool ok = localtime_r(&now, &tm) != nullptr || gmtime_r(&now, &tm) != nullptr;
#endif
  if (!ok)
    return {};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace gridlune::platform

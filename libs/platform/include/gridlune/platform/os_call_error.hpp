#pragma once
// The failure of one operating-system call, kept as the call's name and the system's error
// number, for callers whose own error texts name the call (the simulator SDK reader).

#include <string>

namespace gridlune::platform {

struct OsCallError {
  std::string operation; // the system function, e.g. "OpenFileMappingW" or "shm_open"
  int code = 0;          // GetLastError() on Windows, errno on Linux

  bool operator==(const OsCallError&) const = default;
};

} // namespace gridlune::platform

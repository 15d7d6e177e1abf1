#include <windows.h>

#include <bit>
#include <thread>

#include <string>

#include "../os_thread_name.hpp"
#include "gridlune/platform/thread.hpp"
#include "wide.hpp"

namespace gridlune::platform::detail {

void set_os_thread_name(std::string_view name) noexcept {
  // SetThreadDescription exists from Windows 10 1607 on; older systems keep threads unnamed.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr)
    return;
  const auto fn = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (fn == nullptr)
    return;
  try {
    const std::wstring wide = windows::widen(name);
    fn(GetCurrentThread(), wide.c_str());
  } catch (...) {
    // Naming is cosmetic; a thread without a system name is fine.
  }
}

} // namespace gridlune::platform::detail

namespace gridlune::platform {

unsigned usable_cores() noexcept {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // The mask covers the process's processor group (up to 64 cores), which is where its threads
  // run unless they are moved.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}

} // namespace gridlune::platform

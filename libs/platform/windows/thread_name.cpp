#include <windows.h>

#include <string>

#include "../os_thread_name.hpp"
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

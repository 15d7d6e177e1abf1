/*
 * Captures the calling thread's stack, at most 62 frames, and writes one numbered line per frame.
 * An address is shown as module name plus offset from the module's load address, which stays the
 * same when the module is loaded elsewhere on another run; an address with no module name is shown
 * raw.
 */
#include "gridlune/platform/backtrace.hpp"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "wide.hpp"

namespace gridlune::platform {

namespace {

std::string hex(std::uintptr_t v) {
  // Room for "0x", two digits per byte and the terminator: 19 characters for a 64-bit value.
  char buf[2 + 2 * sizeof v + 1];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// The file name of the module holding `address`, without its folder.
std::string module_of(void* address, std::uintptr_t& base) {
  // The lookup leaves the module's reference count alone, so the handle must not be freed.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return {};
  base = reinterpret_cast<std::uintptr_t>(module);
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring_view name(path, n);
  if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos)
    name.remove_prefix(slash + 1);
  return windows::narrow(name);
}

} // namespace

std::string current_backtrace(std::size_t skip) {
  void* frames[62];
  // The added 1 leaves out this function's own frame.
  const USHORT n = RtlCaptureStackBackTrace(static_cast<DWORD>(1 + skip), 62, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
    std::uintptr_t base = 0;
    const std::string module = module_of(frames[i], base);
    out += "  " + std::to_string(i) + ": ";
    out += module.empty() ? hex(pc) : module + "+" + hex(pc - base);
    out += '\n';
  }
  if (!out.empty())
    out.pop_back();
  return out;
}

} // namespace gridlune::platform

/*
 * Describes the running Windows system: one function builds a text with version and bitness, the
 * other lists the user's display languages. Neither reports an error: a failed version lookup just
 * leaves the number out, and a failed language query gives an empty list.
 */
#include "gridlune/platform/system_info.hpp"

#include <windows.h>

#include <string_view>

#include "wide.hpp"

namespace gridlune::platform {

namespace {

// The true version: GetVersionEx answers what the executable's manifest claims to support, the
// kernel's RtlGetVersion what the system is.
bool true_version(RTL_OSVERSIONINFOW& info) {
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr)
    return false;
  const auto fn = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (fn == nullptr)
    return false;
  info = {};
  // The callee tells the structure variant from this size, so it must be set before the call.
  info.dwOSVersionInfoSize = sizeof info;
  return fn(&info) == 0;
}

} // namespace

std::string os_description() {
  std::string out = "Windows";
  RTL_OSVERSIONINFOW info{};
  if (true_version(info))
    out += " " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
           "." + std::to_string(info.dwBuildNumber);
  // The pointer size is that of this build: a 32-bit program on 64-bit Windows says "(32-bit)".
  out += sizeof(void*) == 8 ? " (64-bit)" : " (32-bit)";
  return out;
}

std::vector<std::string> preferred_ui_languages() {
  std::vector<std::string> out;
  ULONG count = 0;
  ULONG chars = 0;
  // With a null buffer the call only reports the needed length in characters, terminators
  // included.
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &chars) || chars == 0)
    return out;
  std::wstring buffer(chars, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &chars))
    return out;
  // A list of NUL-terminated names ending with an empty one.
  std::wstring_view rest(buffer.data(), chars);
  while (!rest.empty() && rest.front() != L'\0') {
    const auto end = rest.find(L'\0');
    out.push_back(windows::narrow(rest.substr(0, end)));
    if (end == std::wstring_view::npos)
      break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

} // namespace gridlune::platform

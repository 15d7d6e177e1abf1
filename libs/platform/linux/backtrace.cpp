/*
 * Turns the calling thread's stack into numbered text lines. Each address is looked up in its
 * loaded module and printed as symbol plus offset, else module plus offset, else the bare address.
 */
#include "gridlune/platform/backtrace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace gridlune::platform {

namespace {

std::string demangled(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), std::free);
  // A C symbol such as "main" does not demangle and is returned as it stands.
  if (status == 0 && name)
    return name.get();
  return symbol;
}

std::string hex(std::uintptr_t v) {
  // Prefix, two digits per byte and the terminator: 2 + 16 + 1 = 19 for 8-byte addresses.
  char buf[2 + 2 * sizeof v + 1];
  std::snprintf(buf, sizeof buf, "0x%zx", static_cast<std::size_t>(v));
  return buf;
}

} // namespace

std::string current_backtrace(std::size_t skip) {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string out;
  std::size_t shown = 0;
  // Frame 0 is this function, so skip = 2 starts at frame 3, printed as number 0.
  for (int i = 1 + static_cast<int>(skip); i < n; ++i) {
    const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
    std::string line = "  " + std::to_string(shown++) + ": ";
    Dl_info info{};
    if (::dladdr(frames[i], &info) != 0) {
      // The file name alone: a full path would carry the user's folder names into reports.
      std::string module = info.dli_fname != nullptr ? info.dli_fname : "?";
      if (const auto slash = module.rfind('/'); slash != std::string::npos)
        module.erase(0, slash + 1);
      if (info.dli_sname != nullptr) {
        line += demangled(info.dli_sname) + "+" +
                hex(pc - reinterpret_cast<std::uintptr_t>(info.dli_saddr)) + " (" + module + ")";
      } else {
        line += module + "+" + hex(pc - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
      }
    } else {
      line += hex(pc);
    }
    out += line;
    out += '\n';
  }
  // Drops the last newline.
  if (!out.empty())
    out.pop_back();
  return out;
}

} // namespace gridlune::platform

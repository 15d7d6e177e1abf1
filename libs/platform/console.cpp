/*
 * Flushes stdout and stderr on Windows, then puts both in binary mode; on other systems it does
 * nothing.
 */
#include "gridlune/platform/console.hpp"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace gridlune::platform {

void use_binary_stdio() noexcept {
#ifdef _WIN32
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

} // namespace gridlune::platform

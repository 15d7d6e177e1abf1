#pragma once
// Standard streams of command-line tools.

namespace gridlune::platform {

// Makes stdout and stderr write bytes unchanged, so a tool's output is the same on every system
// (the Windows C runtime otherwise turns each "\n" into "\r\n"). Call before any output.
void use_binary_stdio() noexcept;

} // namespace gridlune::platform

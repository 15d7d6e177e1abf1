#pragma once
// The call stack of the running thread as text, for crash reports.

#include <cstddef>
#include <string>

namespace gridlune::platform {

// One line per frame, innermost first: "  <n>: <function>+0x<offset> (<module>)", or
// "<module>+0x<offset>" where the system knows no function name. `skip` drops that many
// innermost frames besides this function's own. Best effort: names are what the system's
// symbol tables give without debug information, and an empty text means no stack was available.
std::string current_backtrace(std::size_t skip = 0);

} // namespace gridlune::platform

#pragma once
// The system's own name of the calling thread (debuggers, process listings); one per backend.

#include <string_view>

namespace gridlune::platform::detail {

void set_os_thread_name(std::string_view name) noexcept;

} // namespace gridlune::platform::detail

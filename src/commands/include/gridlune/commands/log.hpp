#pragma once
// The command layer's log lines. They go to the sink set here (the program's logger installs
// itself at start-up); without one they are written to standard error.

#include <functional>
#include <string_view>

namespace gridlune::commands {

enum class LogLevel { Info, Warn, Error };

using LogSink =
    std::function<void(LogLevel level, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty function restores standard error. Not for use while commands run.
void set_log_sink(LogSink sink);

void log_line(LogLevel level, std::string_view target, std::string_view message);

inline constexpr std::string_view kWindowLogTarget = "gridlune_pc_lib::commands::window";
inline constexpr std::string_view kUpdateLogTarget = "gridlune_pc_lib::commands::update";

} // namespace gridlune::commands

#pragma once
// Where the simulator link's log lines go until the program's logging library takes them: one
// call per line, with its level and target. Tests install a sink to see the lines.

#include <functional>
#include <string_view>

namespace gridlune::core::iracing {

enum class LogLevel { Debug, Info, Warn, Error };

using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view text)>;

// Replaces the sink (an empty one restores the default: standard error). Not thread-safe
// against concurrent log calls; set it before starting threads.
void set_log_sink(LogSink sink);
void log_line(LogLevel level, std::string_view target, std::string_view text);

} // namespace gridlune::core::iracing

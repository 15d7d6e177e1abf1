#pragma once
// The program's log: one line per event, "[YYYY-MM-DD][hh:mm:ss][LEVEL][target] message" in local
// time, written to every target set up by logging::init (standard output, the interface, the
// logs folder). Lines below Info are dropped.
//
// The target names the module that logs, as a literal module path such as
// "gridlune_pc_lib::core::irm::manager". Never pass a token, password or a URL's query into a
// message: log lines reach a file and the interface.

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace gridlune::logging {

// The numbers are the interface's level codes (1 trace ... 5 error).
enum class Level : std::uint8_t { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

// The upper-case name a line carries: TRACE, DEBUG, INFO, WARN, ERROR.
std::string_view level_name(Level level) noexcept;

// Whether a line of `level` is written at all (Info and above).
bool enabled(Level level) noexcept;

// Writes one line. Safe from any thread; never throws; a target that fails drops the line.
void write(Level level, std::string_view target, std::string_view message) noexcept;

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format,
         Args&&... args) noexcept {
  if (!enabled(level))
    return;
  try {
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // Formatting can only fail for lack of memory; a log line is not worth a crash.
  }
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

} // namespace gridlune::logging

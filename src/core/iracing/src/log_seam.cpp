/*
 * Passes each log line to one replaceable process-wide sink, or writes it to standard error when
 * none is set.
 */
#include "gridlune/core/iracing/log_seam.hpp"

#include <cstdio>
#include <string>

namespace gridlune::core::iracing {

namespace {

LogSink& sink() {
  // Built on first use, so it is ready even for calls made during static initialization.
  static LogSink s;
  return s;
}

const char* level_text(LogLevel level) {
  switch (level) {
  case LogLevel::Debug:
    return "DEBUG";
  case LogLevel::Info:
    return "INFO";
  case LogLevel::Warn:
    return "WARN";
  case LogLevel::Error:
    return "ERROR";
  }
  return "INFO";
}

} // namespace

void set_log_sink(LogSink s) {
  sink() = std::move(s);
}

void log_line(LogLevel level, std::string_view target, std::string_view text) {
  if (sink()) {
    sink()(level, target, text);
    return;
  }
  // Gives "[ERROR][target] text", joined first so the line goes out in one write call.
  const std::string line = std::string("[") + level_text(level) + "][" + std::string(target) +
                           "] " + std::string(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

} // namespace gridlune::core::iracing

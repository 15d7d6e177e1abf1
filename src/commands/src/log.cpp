/*
 * Hands each log line to a replaceable sink, or writes it to stderr while none is set. The sink
 * and its mutex are built on first use, so logging works even during another unit's static
 * initialisation.
 */
#include "gridlune/commands/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace gridlune::commands {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

} // namespace

void set_log_sink(LogSink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

void log_line(LogLevel level, std::string_view target, std::string_view message) {
  LogSink s;
  {
    std::lock_guard lock(sink_mutex());
    // Copied so that the sink runs without the mutex; a sink that logs or calls set_log_sink
    // itself would otherwise deadlock.
    s = sink();
  }
  if (s) {
    s(level, target, message);
    return;
  }
  const char* name = level == LogLevel::Info ? "INFO" : level == LogLevel::Warn ? "WARN" : "ERROR";
  std::fprintf(stderr, "[%s][%.*s] %.*s\n", name, static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

} // namespace gridlune::commands

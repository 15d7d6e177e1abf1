#pragma once
// The targets of the program's logger. Each sink formats the line itself (the shared pattern)
// and is safe from any thread.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "gridlune/logging/log.hpp"
#include "gridlune/platform/event_sink.hpp"

namespace gridlune::logging::detail {

Level level_of(spdlog::level::level_enum level) noexcept;
spdlog::level::level_enum spdlog_level(Level level) noexcept;

// "[YYYY-MM-DD][hh:mm:ss][LEVEL][target] message\n", local time; the target is the log
// message's logger name.
std::unique_ptr<spdlog::formatter> line_formatter();

// Sinks that hand the whole line (without its line feed) to a function.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  LineSink() { set_formatter_(line_formatter()); }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) final;
  void flush_() override {}
  virtual void line(Level level, std::string_view line) = 0;
};

// Standard output, flushed after every line.
class StdoutSink final : public LineSink {
protected:
  void line(Level level, std::string_view line) override;
};

// The interface: each line becomes one log event, when a sink is installed.
class InterfaceSink final : public LineSink {
public:
  void set(std::shared_ptr<platform::EventSink> target);

protected:
  void line(Level level, std::string_view line) override;

private:
  std::mutex target_mutex_;
  std::shared_ptr<platform::EventSink> target_;
};

// The one log file with its size rule (see setup.hpp).
class SizeLimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  // Opens (creating) the file; a file at or above the limit is emptied first. Null when the
  // file cannot be opened.
  static std::shared_ptr<SizeLimitedFileSink> open(std::filesystem::path file,
                                                   std::uint64_t max_bytes);

  SizeLimitedFileSink(std::filesystem::path file, std::uint64_t max_bytes)
      : file_(std::move(file)), max_bytes_(max_bytes) {
    set_formatter_(line_formatter());
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

private:
  bool reopen(bool empty);

  std::filesystem::path file_;
  std::uint64_t max_bytes_;
  std::ofstream out_;
  std::uint64_t size_ = 0;
};

} // namespace gridlune::logging::detail

/*
 * Sends each log line to the current targets through one spdlog logger. A process-wide State owns
 * the targets and builds a new logger when standard output, the file or the captures change,
 * instead of altering the one in use. write fetches the current logger under the lock but logs
 * outside it, so a line under way finishes on the targets it started with.
 */
#include <algorithm>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include <spdlog/logger.h>

#include "gridlune/logging/capture.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/logging/setup.hpp"
#include "gridlune/records/writer.hpp"
#include "sinks.hpp"

namespace gridlune::logging {

namespace fs = std::filesystem;
using detail::spdlog_level;

struct LogCapture::Store final : detail::LineSink {
  std::vector<std::string> kept() {
    // The same mutex that base_sink holds while line runs, so the copy cannot overlap with an
    // append.
    std::lock_guard lock(mutex_);
    return lines_;
  }

protected:
  // Called with mutex_ already held; locking it again here would deadlock.
  void line(Level, std::string_view line) override { lines_.emplace_back(line); }

private:
  std::vector<std::string> lines_; // guarded by base_sink's mutex_
};

namespace {

// spdlog's logger with the target of each line as its "logger name".
class TargetLogger final : public spdlog::logger {
public:
  using spdlog::logger::logger;

  void write(Level level, std::string_view target, std::string_view message) {
    const auto lvl = spdlog_level(level);
    // Built by hand because the public log calls would put the logger's own name where the target
    // belongs. It only views both strings, which works because the sinks finish within log_it_.
    const spdlog::details::log_msg msg(spdlog::source_loc{}, target, lvl, message);
    log_it_(msg, should_log(lvl), false);
  }
};

// Used both by enabled and as the spdlog logger's level, so the two cannot drift apart.
constexpr Level kLowestLevel = Level::Info;

class State {
public:
  // No lock is needed, as no other thread can reach the object yet. logger_ is set from here on
  // and is never null.
  State() { rebuild({}); }

  void init(const Targets& targets) {
    // The file is opened before the lock is taken, so slow disk access does not hold up threads
    // that fetch the logger.
    std::shared_ptr<spdlog::sinks::sink> file;
    if (targets.logs_dir) {
      std::error_code ignored;
      // If the folder cannot be created, opening the file fails as well and the target is left
      // out.
      fs::create_directories(*targets.logs_dir, ignored);
      file = detail::SizeLimitedFileSink::open(*targets.logs_dir / kLogFileName,
                                               targets.max_file_bytes);
    }
    std::lock_guard lock(mutex_);
    standard_output_ = targets.standard_output;
    file_ = std::move(file);
    rebuild_locked();
  }

  void set_interface(std::shared_ptr<platform::EventSink> sink) {
    // No rebuild is needed: the interface sink is part of every logger and guards its target with
    // its own mutex.
    interface_->set(std::move(sink));
  }

  void add_capture(std::shared_ptr<spdlog::sinks::sink> capture) {
    std::lock_guard lock(mutex_);
    captures_.push_back(std::move(capture));
    rebuild_locked();
  }

  void remove_capture(const std::shared_ptr<spdlog::sinks::sink>& capture) {
    std::lock_guard lock(mutex_);
    // A thread still using the previous logger may add a line after this; shared ownership keeps
    // the capture alive until then.
    std::erase(captures_, capture);
    rebuild_locked();
  }

  std::shared_ptr<TargetLogger> logger() {
    std::lock_guard lock(mutex_);
    return logger_;
  }

private:
  void rebuild(const Targets& targets) {
    standard_output_ = targets.standard_output;
    rebuild_locked();
  }

  // Call with mutex_ held, except from the constructor. The logger is fully configured before it
  // is stored, so logger() cannot return a half-built one.
  void rebuild_locked() {
    std::vector<spdlog::sink_ptr> sinks;
    if (standard_output_)
      sinks.push_back(stdout_);
    sinks.push_back(interface_);
    if (file_)
      sinks.push_back(file_);
    sinks.insert(sinks.end(), captures_.begin(), captures_.end());
    auto logger = std::make_shared<TargetLogger>("gridlune", sinks.begin(), sinks.end());
    logger->set_level(spdlog_level(kLowestLevel));
    // A target that fails drops its line quietly; there is nowhere better to report it.
    logger->set_error_handler([](const std::string&) {});
    logger_ = std::move(logger);
  }

  std::mutex mutex_;
  bool standard_output_ = true;
  std::shared_ptr<detail::StdoutSink> stdout_ = std::make_shared<detail::StdoutSink>();
  std::shared_ptr<detail::InterfaceSink> interface_ = std::make_shared<detail::InterfaceSink>();
  std::shared_ptr<spdlog::sinks::sink> file_;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> captures_;
  std::shared_ptr<TargetLogger> logger_;
};

// Lives until the process ends, never destroyed: threads may still log while statics go away.
State& state() {
  // Placement new registers no destructor, and the static pointer makes construction happen once.
  alignas(State) static unsigned char storage[sizeof(State)];
  static State* const s = ::new (storage) State();
  return *s;
}

// A target that logs while it writes a line (an interface sink, say) would recurse.
thread_local bool writing = false;

} // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
  case Level::Trace:
    return "TRACE";
  case Level::Debug:
    return "DEBUG";
  case Level::Info:
    return "INFO";
  case Level::Warn:
    return "WARN";
  // Leaves the switch so that a value outside the enum also reads as ERROR.
  case Level::Error:
    break;
  }
  return "ERROR";
}

bool enabled(Level level) noexcept {
  return level >= kLowestLevel;
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  if (!enabled(level) || writing)
    return;
  // Cleared on both paths because the catch swallows everything; left set, it would silence this
  // thread for good.
  writing = true;
  try {
    state().logger()->write(level, target, message);
  } catch (...) {
  }
  writing = false;
}

void init(const Targets& targets) {
  state().init(targets);
}

void set_interface_sink(std::shared_ptr<platform::EventSink> sink) {
  state().set_interface(std::move(sink));
}

std::string log_event_payload(int level, std::string_view line) {
  std::string out = "{\"level\":";
  out += std::to_string(level);
  out += ",\"message\":";
  // The quotes around the message have to come from append_escaped, as none are added here.
  records::append_escaped(out, line);
  out += '}';
  return out;
}

LogCapture::LogCapture() : store_(std::make_shared<Store>()) {
  state().add_capture(store_);
}

LogCapture::~LogCapture() {
  state().remove_capture(store_);
}

std::vector<std::string> LogCapture::lines() const {
  return store_->kept();
}

} // namespace gridlune::logging

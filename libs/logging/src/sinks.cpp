/*
 * Formats log messages and delivers them to standard output, the interface or a file of limited
 * size. The line sinks share one path: base_sink locks, sink_it_ formats, and the virtual line
 * gets the text without its line feed. The file sink formats for itself, because it counts the
 * written bytes, line feed included, against its limit.
 */
#include "sinks.hpp"

#include "gridlune/logging/setup.hpp"
#include "gridlune/support/text.hpp"

#include <cstdio>
#include <system_error>

namespace gridlune::logging::detail {

namespace fs = std::filesystem;

namespace {

// Stands in for spdlog's own level flag, whose names are lower case. clone lets spdlog copy a
// formatter that contains it.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view name = level_name(level_of(msg.level));
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelFlag>();
  }
};

// The result points into buf and is valid only as long as buf is.
std::string_view without_line_feed(const spdlog::memory_buf_t& buf) {
  std::string_view s(buf.data(), buf.size());
  if (!s.empty() && s.back() == '\n')
    s.remove_suffix(1);
  return s;
}

} // namespace

Level level_of(spdlog::level::level_enum level) noexcept {
  switch (level) {
  case spdlog::level::trace:
    return Level::Trace;
  case spdlog::level::debug:
    return Level::Debug;
  case spdlog::level::info:
    return Level::Info;
  case spdlog::level::warn:
    return Level::Warn;
  // critical and off also end up as Error, so converting back does not restore them.
  default:
    return Level::Error;
  }
}

spdlog::level::level_enum spdlog_level(Level level) noexcept {
  switch (level) {
  case Level::Trace:
    return spdlog::level::trace;
  case Level::Debug:
    return spdlog::level::debug;
  case Level::Info:
    return spdlog::level::info;
  case Level::Warn:
    return spdlog::level::warn;
  case Level::Error:
    break;
  }
  return spdlog::level::err;
}

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
  // The flag must be added before set_pattern, which compiles the pattern with the flags known at
  // that moment.
  f->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
  return f;
}

void LineSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  // The line views a local buffer, so an override must copy whatever it keeps.
  line(level_of(msg.level), without_line_feed(buf));
}

void StdoutSink::line(Level, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void InterfaceSink::set(std::shared_ptr<platform::EventSink> target) {
  std::lock_guard lock(target_mutex_);
  target_ = std::move(target);
}

void InterfaceSink::line(Level level, std::string_view line) {
  // The pointer is copied and target_mutex_ released before emit. A target may then call set
  // without deadlock, and it stays alive even if replaced meanwhile.
  std::shared_ptr<platform::EventSink> target;
  {
    std::lock_guard lock(target_mutex_);
    target = target_;
  }
  if (target)
    target->emit(kLogEvent, log_event_payload(static_cast<int>(level), line));
}

std::shared_ptr<SizeLimitedFileSink> SizeLimitedFileSink::open(fs::path file,
                                                               std::uint64_t max_bytes) {
  auto sink = std::make_shared<SizeLimitedFileSink>(std::move(file), max_bytes);
  std::error_code ec;
  const auto existing = fs::file_size(sink->file_, ec);
  // A size that cannot be read, as for a file not yet there, counts as not full. With a limit of
  // 1000, a file of 999 bytes is kept and one of 1000 is emptied.
  if (!sink->reopen(!ec && existing >= max_bytes))
    return nullptr;
  return sink;
}

bool SizeLimitedFileSink::reopen(bool empty) {
  out_.close();
  // Closing a stream that is not open sets its fail bit; this removes that and any error left by
  // an earlier write.
  out_.clear();
  if (empty) {
    // Begun anew: the old content goes away before the new file takes its place.
    std::error_code ignored;
    fs::remove(file_, ignored);
  }
  out_.open(file_, std::ios::binary | std::ios::app);
  if (!out_)
    return false;
  std::error_code ec;
  // Measured, not assumed to be zero, because opening for append keeps earlier lines.
  const auto size = fs::file_size(file_, ec);
  size_ = ec ? 0 : size;
  return true;
}

void SizeLimitedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  std::string_view text(buf.data(), buf.size());
  // A single line longer than the whole file is cut so that the limit still holds.
  std::string cut;
  if (text.size() > max_bytes_) {
    // Must be ruled out first, as max_bytes_ - 1 would wrap around.
    if (max_bytes_ == 0)
      return;
    // One byte is kept for the line feed: a limit of 100 leaves at most 99 for text.
    cut.assign(text.substr(
        0, support::utf8_prefix_length(text, static_cast<std::size_t>(max_bytes_ - 1))));
    cut.push_back('\n');
    text = cut;
  }
  // An earlier failure leaves the stream closed. The file is tried again without emptying it, and
  // the line is dropped if that fails.
  if (!out_.is_open() && !reopen(false))
    return;
  // With a limit of 100 and 90 bytes used, a line of 10 still fits, while one of 11 starts the
  // file anew.
  if (size_ + text.size() > max_bytes_ && !reopen(true))
    return;
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
  if (!out_) {
    // The next line tries a fresh handle.
    out_.close();
    return;
  }
  size_ += text.size();
}

void SizeLimitedFileSink::flush_() {
  out_.flush();
}

} // namespace gridlune::logging::detail

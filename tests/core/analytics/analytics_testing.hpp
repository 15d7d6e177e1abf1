#pragma once
// Shared doubles of the analytics tests: a clock that only moves when told (or slept on), a
// scripted HTTP POST, and helpers over files and captured log lines.

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/core/analytics/client.hpp"
#include "gridlune/logging/capture.hpp"
#include "gridlune/platform/clock.hpp"

namespace gridlune::core::analytics::test {

namespace fs = std::filesystem;

// Sleeping moves the clock on at once and is recorded; `on_sleep` runs after each sleep (tests
// set the uploader's stop flag there).
class FakeClock final : public platform::Clock {
public:
  explicit FakeClock(std::uint64_t start_ms = 1'700'000'000'000) : now_(start_ms) {}

  Steady steady_now() const override {
    std::lock_guard lock(mutex_);
    return Steady(std::chrono::milliseconds(now_));
  }
  std::uint64_t unix_ms() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration);
    std::function<void()> after;
    {
      std::lock_guard lock(mutex_);
      now_ += static_cast<std::uint64_t>(ms.count());
      sleeps_.push_back(ms);
      after = on_sleep;
    }
    if (after)
      after();
  }
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
    if (stop.stop_requested())
      return false;
    sleep_for(duration);
    return !stop.stop_requested();
  }
  void advance(std::uint64_t ms) {
    std::lock_guard lock(mutex_);
    now_ += ms;
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  std::function<void()> on_sleep;

private:
  mutable std::mutex mutex_;
  std::uint64_t now_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// A POST that records each request and answers from a script (the last answer repeats).
class ScriptedPost {
public:
  struct Request {
    std::string url;
    std::string body;
    std::uint64_t at_ms = 0;
  };
  using Answer = std::expected<HttpReply, PostFailure>;

  explicit ScriptedPost(platform::Clock* clock = nullptr) : clock_(clock) {}

  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(a));
  }
  void reply(int status, std::string body) { answer(HttpReply{status, std::move(body)}); }

  JsonPost as_post() {
    return [this](const std::string& url, const std::string& body) -> Answer {
      std::lock_guard lock(mutex_);
      requests_.push_back({url, body, clock_ != nullptr ? clock_->unix_ms() : 0});
      if (script_.empty())
        return HttpReply{202, R"({"success":true,"data":{"accepted":0}})"};
      Answer a = script_.front();
      if (script_.size() > 1)
        script_.pop_front();
      return a;
    };
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  platform::Clock* clock_;
  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<Request> requests_;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The captured lines of `level` and `target`, message part only.
inline std::vector<std::string> logged(const logging::LogCapture& capture, std::string_view level,
                                       std::string_view target) {
  const std::string tag = "[" + std::string(level) + "][" + std::string(target) + "] ";
  std::vector<std::string> out;
  for (const auto& line : capture.lines())
    if (const auto at = line.find(tag); at != std::string::npos)
      out.push_back(line.substr(at + tag.size()));
  return out;
}

inline constexpr std::string_view kAnalyticsTarget = "gridlune_pc_lib::core::analytics";
inline constexpr std::string_view kInstallTarget = "gridlune_pc_lib::core::analytics::install";
inline constexpr std::string_view kCrashTarget = "gridlune_pc_lib::core::analytics::crash";
inline constexpr std::string_view kQueueTarget = "gridlune_pc_lib::core::analytics::queue";
inline constexpr std::string_view kClientTarget = "gridlune_pc_lib::core::analytics::client";

} // namespace gridlune::core::analytics::test

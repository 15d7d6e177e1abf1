#pragma once
// Doubles for the picker's tests: a clock that never really sleeps, a recording event sink and
// log, scripted session tokens and hub transport, and synthetic multi-lap IBT files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gridlune/core/picker/picker.hpp"
#include "gridlune/logging/capture.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/known_folders.hpp"
#include "gridlune/testkit/ibt_builder.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::picker::test {

namespace fs = std::filesystem;

// Settle waits (no stop token) pass at once after running `on_settle`; scheduler ticks (with a
// stop token) wait until the test calls tick().
class FakeClock final : public platform::Clock {
public:
  std::function<void()> on_settle;

  Steady steady_now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::uint64_t unix_ms() const override {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count());
  }

  void sleep_for(std::chrono::nanoseconds duration) override {
    if (on_settle)
      on_settle();
    std::lock_guard lock(mutex_);
    now_ += duration;
    settle_waits_ += 1;
  }

  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
    if (!stop.stop_possible()) {
      sleep_for(duration);
      return true;
    }
    std::unique_lock lock(mutex_);
    sleeping_ = true;
    ++sleeps_;
    changed_.notify_all();
    const bool granted = changed_.wait(lock, stop, [&] { return grants_ > 0; });
    sleeping_ = false;
    changed_.notify_all();
    if (!granted)
      return false;
    --grants_;
    now_ += duration;
    return true;
  }

  // Lets the sleeping scheduler wake (its sleep takes its full length), then waits until it
  // sleeps again, that is until the tick's work is done.
  void tick() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sleeping_; });
    const std::uint64_t before = sleeps_;
    ++grants_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return sleeps_ > before && sleeping_; });
  }

  // Moves time on without a tick (time spent inside a round).
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

  int settle_waits() {
    std::lock_guard lock(mutex_);
    return settle_waits_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  Steady now_{std::chrono::hours(1000)};
  bool sleeping_ = false;
  std::uint64_t sleeps_ = 0;
  int grants_ = 0;
  int settle_waits_ = 0;
};

class EventLog {
public:
  IbtEventSink sink() {
    return [this](const records::IbtEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    };
  }
  std::vector<records::IbtEvent> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  template <class Kind> std::vector<Kind> of() const {
    std::vector<Kind> out;
    for (const auto& e : all()) {
      if (const auto* k = std::get_if<Kind>(&e.kind))
        out.push_back(*k);
    }
    return out;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : all())
      out.emplace_back(e.type());
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<records::IbtEvent> events_;
};

// The lines the program's log received while the capture lives, split into their parts.
class LogCapture {
public:
  struct Line {
    logging::Level level;
    std::string target;
    std::string message;
  };
  std::vector<Line> lines() const {
    std::vector<Line> out;
    const auto all = capture_.lines();
    for (std::size_t i = skip_; i < all.size(); ++i) {
      // "[date][time][LEVEL][target] message"
      const std::string& l = all[i];
      std::size_t at = 0;
      std::string parts[4];
      for (auto& part : parts) {
        const auto open = l.find('[', at);
        const auto close = l.find(']', open);
        part = l.substr(open + 1, close - open - 1);
        at = close + 1;
      }
      const std::string& level = parts[2];
      out.push_back({level == "ERROR"  ? logging::Level::Error
                     : level == "WARN" ? logging::Level::Warn
                                       : logging::Level::Info,
                     parts[3], l.substr(at + 1)});
    }
    return out;
  }
  // Lines whose message contains `piece`.
  std::vector<Line> with(std::string_view piece) const {
    std::vector<Line> out;
    for (auto& l : lines()) {
      if (l.message.find(piece) != std::string::npos)
        out.push_back(l);
    }
    return out;
  }
  // Forgets the lines so far.
  void clear() { skip_ = capture_.lines().size(); }

private:
  logging::LogCapture capture_;
  std::size_t skip_ = 0;
};

class FakeTokens final : public SessionTokens {
public:
  std::expected<std::string, TokenError> fresh =
      std::unexpected(TokenError("未登录（本地无会话）"));
  std::expected<std::string, TokenError> refreshed = std::string("token-2");

  std::expected<std::string, TokenError> fresh_access_token() override {
    std::lock_guard lock(mutex_);
    ++fresh_calls;
    return fresh;
  }
  std::expected<std::string, TokenError> refresh_access_token(std::string_view stale) override {
    std::lock_guard lock(mutex_);
    stale_tokens.emplace_back(stale);
    return refreshed;
  }

  std::mutex mutex_;
  int fresh_calls = 0;
  std::vector<std::string> stale_tokens;
};

// A hub double: reads each body the way an HTTP client would, in `chunk`-byte pieces, and
// answers through `reply`.
class FakeTransport final : public HubTransport {
public:
  struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;

    std::string header(std::string_view name) const {
      for (const auto& [k, v] : headers) {
        if (k == name)
          return v;
      }
      return {};
    }
  };
  using Reply = std::function<std::expected<HubReply, HubFailure>(const Request&)>;

  std::size_t chunk = 64 * 1024;
  Reply reply = [](const Request&) {
    return std::expected<HubReply, HubFailure>(
        HubReply{200, R"({"success":true,"data":{"key":"k"}})"});
  };

  std::expected<HubReply, HubFailure> post(const HubPost& post) override {
    Request r{post.url, post.headers, {}};
    std::vector<std::uint8_t> buf(chunk);
    for (;;) {
      auto read = post.body->read(buf);
      if (!read || *read == 0)
        break;
      const std::size_t n = *read;
      r.body.insert(r.body.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
    }
    return reply(r);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

inline std::expected<HubReply, HubFailure> hub_ok(std::string key) {
  return HubReply{200, R"({"success":true,"data":{"key":")" + key + R"("}})"};
}

// The part index named by an upload URL's query.
inline std::uint64_t query_part_index(const std::string& url) {
  const auto at = url.find("partIndex=");
  return at == std::string::npos ? 0 : std::stoull(url.substr(at + 10));
}

// A source file whose laps are runs of (lap number, frames) at 60 Hz, with SessionTime so that
// each lap's time is its length, and `pad` doubles per frame to make the parts as large as a
// test needs.
inline std::vector<std::uint8_t> lap_file_bytes(std::vector<std::pair<int, int>> runs,
                                                std::int32_t pad = 1,
                                                std::string track = "spielberg gp") {
  std::vector<int> laps;
  for (const auto& [lap, n] : runs)
    laps.insert(laps.end(), static_cast<std::size_t>(n), lap);
  testkit::IbtBuilder b;
  b.tick_rate(60)
      .channel("Lap", testkit::kInt)
      .channel("SessionTime", testkit::kDouble)
      .channel("Pad", testkit::kDouble, pad);
  testkit::SessionInfoSpec info;
  info.track_name = std::move(track);
  b.session_info(testkit::session_info_yaml(info));
  b.frames(laps.size(), [laps, pad](std::uint64_t f, testkit::FrameWriter& w) {
    w.set("Lap", laps[f]);
    w.set("SessionTime", 100.0 + static_cast<double>(f) / 60.0);
    for (std::int32_t k = 0; k < pad; ++k)
      w.set("Pad", static_cast<double>(f * 31 + static_cast<std::uint64_t>(k)), k);
  });
  return b.build();
}

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A picker over a temporary Documents folder (so the simulator's folder is
// <tmp>/docs/iRacing/telemetry, absent until a test makes it) and a configured folder
// <tmp>/telemetry, with every double wired in.
struct PickerRig {
  testkit::TempDir tmp{"gridlune-picker"};
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<uploads::UploadSlots> slots;
  std::shared_ptr<platform::FixedKnownFolders> folders =
      std::make_shared<platform::FixedKnownFolders>();
  EventLog events;
  LogCapture logs;
  std::atomic<bool> connected{false};
  std::atomic<bool> probe_throws{false};
  std::unique_ptr<IbtPicker> picker;

  // `hub_transport`: the transport the picker uses; by default the scripted `transport`.
  explicit PickerRig(std::size_t slot_limit = 4, std::string hub = "https://hub.invalid",
                     std::shared_ptr<HubTransport> hub_transport = nullptr)
      : slots(std::make_shared<uploads::UploadSlots>(slot_limit)) {
    folders->documents_folder = tmp / "docs";
    PickerServices s;
    s.sink = events.sink();
    s.connected = [this] {
      if (probe_throws)
        throw std::runtime_error("boom");
      return connected.load();
    };
    s.upload_slots = slots;
    s.tokens = tokens;
    s.transport = hub_transport ? std::move(hub_transport) : transport;
    s.hub_base_url = std::move(hub);
    s.clock = clock;
    s.folders = folders;
    picker = std::make_unique<IbtPicker>(std::move(s));
    fs::create_directories(telemetry());
    picker->set_scan_dir(telemetry());
    logs.clear();
  }

  fs::path telemetry() const { return tmp / "telemetry"; }
  fs::path sim_folder() const { return tmp / "docs" / "iRacing" / "telemetry"; }
  void login(std::string user = "u1", std::string token = "token-1") {
    picker->set_credentials(user, token);
  }
};

} // namespace gridlune::core::picker::test

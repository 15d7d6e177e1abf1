#pragma once
// What the IRM upload tests share: a clock whose time moves only when the code sleeps, a hub
// double that reads each body the way an HTTP client would, scripted tokens, segment files in a
// recordings folder of their own, and an uploader wired to all of them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gridlune/core/irm/upload_worker.hpp"
#include "gridlune/logging/capture.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::irm {
inline void PrintTo(const IrmUploadError& e, std::ostream* os) {
  *os << "{\"" << e.message << "\", retryable=" << e.retryable
      << ", unauthorized=" << e.unauthorized << "}";
}
} // namespace gridlune::core::irm

namespace gridlune::core::irm::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using uploads::HubFailure;
using uploads::HubPost;
using uploads::HubReply;

// Time stands still until someone sleeps; a sleep moves it on by the time slept and yields
// briefly for real, so threads that idle let the others run.
class FakeClock final : public platform::Clock {
public:
  std::atomic<std::uint64_t> wall{1'700'000'000'000};
  std::atomic<std::int64_t> mono_ns{0};
  std::atomic<std::int64_t> slept_ns{0};
  std::chrono::microseconds real_pause{200};

  std::uint64_t unix_ms() const override { return wall.load(); }
  Steady steady_now() const override { return Steady(std::chrono::nanoseconds(mono_ns.load())); }
  void sleep_for(std::chrono::nanoseconds d) override {
    advance(d);
    slept_ns += d.count();
    std::this_thread::sleep_for(real_pause);
  }
  bool sleep_for(std::chrono::nanoseconds d, std::stop_token stop) override {
    if (stop.stop_requested())
      return false;
    sleep_for(d);
    return !stop.stop_requested();
  }
  void advance(std::chrono::nanoseconds d) {
    mono_ns += d.count();
    wall += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }
};

// A hub double: reads each body in `chunk`-byte pieces and answers through `reply`.
class FakeHub final : public uploads::HubTransport {
public:
  struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds total_timeout{0};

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
  // Called after the body was read, before the reply: lets a test hold an upload open.
  std::function<void(const Request&)> during;
  // Replies taken in order; the default answers every further request.
  std::deque<Reply> script;
  Reply fallback = [](const Request&) { return ok(); };

  static std::expected<HubReply, HubFailure> ok() {
    return HubReply{200, R"({"success":true,"message":"ok","data":{"id":"irm-1"}})"};
  }
  static std::expected<HubReply, HubFailure> status(int code, std::string body) {
    return HubReply{code, std::move(body)};
  }

  std::expected<HubReply, HubFailure> post(const HubPost& post) override {
    Request r{post.url, post.headers, {}, post.total_timeout};
    std::string buf(chunk, '\0');
    std::uint64_t left = post.body_length;
    while (left > 0 && post.body != nullptr) {
      auto n = post.body->read(std::span(reinterpret_cast<std::uint8_t*>(buf.data()),
                                         std::min<std::uint64_t>(chunk, left)));
      if (!n)
        return std::unexpected(HubFailure{HubFailure::Stage::Request, n.error()});
      if (*n == 0)
        return std::unexpected(HubFailure{HubFailure::Stage::Request, "body ended early"});
      r.body.append(buf.data(), *n);
      left -= *n;
    }
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
      if (!script.empty()) {
        reply = std::move(script.front());
        script.pop_front();
      } else {
        reply = fallback;
      }
    }
    if (during)
      during(r);
    return reply(r);
  }

  void push(Reply r) {
    std::lock_guard lock(mutex_);
    script.push_back(std::move(r));
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

class FakeTokens final : public uploads::SessionTokens {
public:
  std::expected<std::string, uploads::TokenError> fresh =
      std::unexpected(uploads::TokenError("未登录（本地无会话）"));
  std::deque<std::expected<std::string, uploads::TokenError>> refreshed;

  std::atomic<int> throw_fresh{0}; // the next calls that throw

  std::expected<std::string, uploads::TokenError> fresh_access_token() override {
    if (throw_fresh.load() > 0 && throw_fresh.fetch_sub(1) > 0)
      throw std::runtime_error("session store exploded");
    std::lock_guard lock(mutex_);
    return fresh;
  }
  std::expected<std::string, uploads::TokenError>
  refresh_access_token(std::string_view stale) override {
    std::lock_guard lock(mutex_);
    stale_tokens.emplace_back(stale);
    if (refreshed.empty())
      return std::string("token-2");
    auto r = refreshed.front();
    refreshed.pop_front();
    return r;
  }

  std::mutex mutex_;
  std::vector<std::string> stale_tokens;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline records::IrmPartMeta meta(std::string session = "sess-1") {
  return records::IrmPartMeta{std::move(session), "Driver One", "spielberg gp", "252", "4711", "99",
                              "5550001"};
}

// Log lines of the upload target, from a capture.
inline std::vector<std::string> lines_with(const logging::LogCapture& log, std::string_view part) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.find(part) != std::string::npos)
      out.push_back(l);
  }
  return out;
}

// An uploader over a root of its own with every double wired in.
struct UploaderRig {
  testkit::TempDir tmp{"gridlune-irm"};
  fs::path root = tmp / "gridlune";
  fs::path recordings = root / "irm-recordings";
  fs::path queue_file = root / "irm-upload-queue.json";
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeHub> hub = std::make_shared<FakeHub>();
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
  std::shared_ptr<uploads::UploadSlots> slots;
  std::shared_ptr<std::atomic<std::uint64_t>> rate =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<bool> connected{false};
  std::atomic<bool> probe_throws{false};
  logging::LogCapture log;
  std::unique_ptr<IrmUploader> uploader;

  explicit UploaderRig(std::size_t slot_limit = 4)
      : slots(std::make_shared<uploads::UploadSlots>(slot_limit)) {
    fs::create_directories(recordings);
  }

  IrmUploaderServices services() {
    IrmUploaderServices s;
    s.queue_file = queue_file;
    s.recordings_dir = recordings;
    s.rate_limit = rate;
    s.connected = [this] {
      if (probe_throws)
        throw std::runtime_error("probe failed");
      return connected.load();
    };
    s.upload_slots = slots;
    s.tokens = tokens;
    s.transport = hub;
    s.hub_base_url = "https://hub.invalid";
    s.clock = clock;
    return s;
  }

  IrmUploader& make() {
    uploader = std::make_unique<IrmUploader>(services());
    return *uploader;
  }

  // A segment file of `bytes` bytes in the recordings folder.
  fs::path segment(const std::string& name, std::size_t bytes = 1000) {
    const fs::path p = recordings / name;
    std::string content(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i)
      content[i] = static_cast<char>('a' + (i * 7 + name.size()) % 26);
    put(p, content);
    return p;
  }

  // Waits (real time) until `done` holds, up to `limit`.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done())
        return true;
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }
};

} // namespace gridlune::core::irm::test

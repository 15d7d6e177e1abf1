// The HTTP client against the fake services on loopback: upload throughput without a limit,
// and how closely the upload rate limit holds over ten seconds. A bare socket sink beside the
// fake shows the client's own throughput (the fake's server library reads in small pieces).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gridlune/bench/peak_memory.hpp"
#include "gridlune/platform/http_client.hpp"
#include "gridlune/testkit/fake_services.hpp"

namespace {

using gridlune::platform::HttpBodyReader;
using gridlune::platform::HttpRequest;
using gridlune::testkit::FakeServices;

FakeServices& fake() {
  static const std::unique_ptr<FakeServices> instance = [] {
    auto started = FakeServices::start();
    if (!started) {
      std::fprintf(stderr, "fake services: %s\n", started.error().c_str());
      std::exit(1);
    }
    return std::move(*started);
  }();
  return *instance;
}

// Hands out one buffer again and again up to `total` bytes, as a file reader would.
class RepeatReader final : public HttpBodyReader {
public:
  RepeatReader(const std::vector<std::uint8_t>& block, std::uint64_t total)
      : block_(block), left_(total) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> out) override {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({out.size(), block_.size() - pos_, left_}));
    std::copy_n(block_.data() + pos_, n, out.data());
    pos_ = (pos_ + n) % block_.size();
    left_ -= n;
    return n;
  }

private:
  const std::vector<std::uint8_t>& block_;
  std::size_t pos_ = 0;
  std::uint64_t left_;
};

// Answers each POST after reading its whole body with large reads; one connection at a time.
class SocketSink {
public:
  SocketSink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::fprintf(stderr, "socket sink: cannot listen\n");
      std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
  void serve() {
    std::vector<char> buf(std::size_t{1} << 20);
    for (;;) {
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0)
        continue;
      std::string head;
      std::size_t body_done = 0;
      std::uint64_t length = 0;
      bool in_body = false;
      for (;;) {
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0)
          break;
        std::size_t used = static_cast<std::size_t>(n);
        if (!in_body) {
          head.append(buf.data(), used);
          const auto end = head.find("\r\n\r\n");
          if (end == std::string::npos)
            continue;
          const auto cl = head.find("Content-Length: ");
          length = cl == std::string::npos ? 0 : std::stoull(head.substr(cl + 16));
          body_done = head.size() - (end + 4);
          in_body = true;
        } else {
          body_done += used;
        }
        if (body_done >= length) {
          const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                    "Connection: close\r\n\r\nok";
          (void)::send(c, reply.data(), reply.size(), 0);
          break;
        }
      }
      ::close(c);
    }
  }
  int listener_ = -1;
  int port_ = 0;
};

std::expected<void, std::string> upload_to(const std::string& url, std::uint64_t bytes,
                                           std::uint64_t rate, std::string_view expected) {
  static const std::vector<std::uint8_t> block = [] {
    std::vector<std::uint8_t> b(std::size_t{1} << 20);
    for (std::size_t i = 0; i < b.size(); ++i)
      b[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return b;
  }();
  RepeatReader reader(block, bytes);
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/octet-stream"}};
  req.reader = &reader;
  req.body_length = bytes;
  req.rate_limit = rate;
  req.total_timeout = std::chrono::minutes(5);
  auto res = gridlune::platform::http_request(req);
  if (!res)
    return std::unexpected(res.error().text);
  if (res->body != expected)
    return std::unexpected("unexpected reply: " + res->body);
  return {};
}

std::expected<void, std::string> upload(std::uint64_t bytes, std::uint64_t rate) {
  return upload_to(fake().hub_base() + "/__fake/sink", bytes, rate,
                   "{\"received\":" + std::to_string(bytes) + "}");
}

// One POST of 256 MiB without a limit; bytes_per_second is the throughput.
// Answers every request with a 200 whose JSON body is `total` bytes of "[],", made on the fly
// block by block (nothing of it held whole): with its length announced, or closed-delimited.
class HostileReplyServer {
public:
  HostileReplyServer(std::uint64_t total, bool announce) : total_(total), announce_(announce) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::fprintf(stderr, "hostile reply server: cannot listen\n");
      std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/reply"; }

private:
  void serve() {
    std::string block;
    while (block.size() < 65'536)
      block += "[],";
    std::vector<char> buf(65'536);
    for (;;) {
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0)
        continue;
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0)
          break;
        head.append(buf.data(), static_cast<std::size_t>(n));
      }
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
      if (announce_)
        reply += "Content-Length: " + std::to_string(total_) + "\r\n";
      reply += "Connection: close\r\n\r\n[";
      bool open = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) > 0;
      for (std::uint64_t sent = 1; open && sent < total_;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total_ - sent));
        open = ::send(c, block.data(), n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
        sent += n;
      }
      ::close(c);
    }
  }
  std::uint64_t total_;
  bool announce_;
  int listener_ = -1;
  int port_ = 0;
};

// A 100 MB hostile reply (an array of empty arrays, which a generic JSON parse would turn into
// gigabytes) against a 4 MiB reply limit: refused before its headers are out when it announces
// its length, and after the limit's worth of body when it does not. Time and the client's peak
// memory; arg 1: the length is announced.
void BM_HostileReplyRefused(benchmark::State& state) {
  constexpr std::uint64_t kTotal = 100'000'000;
  static HostileReplyServer announced(kTotal, true);
  static HostileReplyServer unannounced(kTotal, false);
  const bool announce = state.range(0) == 1;
  gridlune::bench::PeakTracker peak;
  std::uint64_t received = 0;
  for (auto _ : state) {
    const long base = gridlune::bench::reset_peak();
    HttpRequest req;
    req.url = announce ? announced.url() : unannounced.url();
    req.max_response_bytes = std::uint64_t{4} << 20;
    received = 0;
    req.receive_progress = [&](std::size_t chunk, const gridlune::platform::HttpResponse&) {
      received += chunk;
    };
    const auto res = gridlune::platform::http_request(req);
    if (res)
      state.SkipWithError("the hostile reply was accepted");
    peak.measure(base);
  }
  peak.report(state);
  state.counters["body_bytes_read"] = static_cast<double>(received);
}
BENCHMARK(BM_HostileReplyRefused)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_UploadThroughput(benchmark::State& state) {
  const std::uint64_t bytes = 256ull << 20;
  for (auto _ : state) {
    if (auto ok = upload(bytes, 0); !ok) {
      state.SkipWithError(ok.error().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_UploadThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same POST to the bare socket sink: what the client itself sustains.
void BM_UploadThroughputClientOnly(benchmark::State& state) {
  static SocketSink sink;
  const std::uint64_t bytes = 256ull << 20;
  for (auto _ : state) {
    if (auto ok = upload_to(sink.base() + "/sink", bytes, 0, "ok"); !ok) {
      state.SkipWithError(ok.error().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_UploadThroughputClientOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Ten seconds' worth at the IRM default of 2 MiB/s; "accuracy" is the time the rule asks for
// over the time taken (1.0 is exact, below 1.0 slower than the limit, above faster).
void BM_RateLimitAccuracy(benchmark::State& state) {
  const std::uint64_t rate = 2'097'152;
  const std::uint64_t bytes = rate * 10;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (auto ok = upload(bytes, rate); !ok) {
      state.SkipWithError(ok.error().c_str());
      return;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["seconds"] = seconds;
  state.counters["accuracy"] = 10.0 / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RateLimitAccuracy)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

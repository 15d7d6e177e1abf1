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

#include "gridlune/platform/http_client.hpp"
#include "gridlune/testing/fake_services.hpp"

namespace {

using gridlune::platform::HttpBodyReader;
using gridlune::platform::HttpRequest;
using gridlune::testing::FakeServices;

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

// The interface bridge on loopback, as the page meets it:
//   BM_InvokeRoundTrip   POST /__gl/invoke of a small command, keep-alive (p50/p99 counters)
//   BM_EventThroughput   events emitted by the core until the page's stream has read them all
//   BM_HeadlessStart     gridlune-pc --headless started until GET / answers
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gridlune/app/bridge.hpp"
#include "gridlune/app/facilities.hpp"
#include "gridlune/app/headless_shell.hpp"
#include "src/platform_upstream.hpp"

extern char** environ;

namespace {

using namespace gridlune::app;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kPage[] = {'<', 'p', '>'};
const AssetEntry kEntries[] = {{"/index.html", kPage, sizeof kPage}};

class Echo final : public CommandInvoker {
public:
  bool invoke(InvokeCall, InvokeReply reply) override {
    reply(std::string(R"({"connected":false,"supported":true})"));
    return true;
  }
};

struct Fixture {
  AppContext context = build_app_context(InterfaceAssets(kEntries, false), BuildKind::Release);
  Echo commands;
  HeadlessShell shell;
  std::unique_ptr<UpstreamClient> upstream = make_platform_upstream();
  Bridge bridge{context, commands, *upstream, options()};
  std::string token;

  static BridgeOptions options() {
    BridgeOptions o;
    o.port = 0;
    o.heartbeat = std::chrono::milliseconds(1000);
    return o;
  }
  Fixture() {
    install_facilities(bridge, shell);
    (void)bridge.start();
    token = bridge.windows().issue("main");
  }
};

void BM_InvokeRoundTrip(benchmark::State& state) {
  Fixture f;
  httplib::Client client("127.0.0.1", f.bridge.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true); // as browsers do
  const httplib::Headers headers{{"X-GL-Token", f.token}};
  const std::string body = R"({"cmd":"get_iracing_connection","args":{}})";
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto res = client.Post("/__gl/invoke", headers, body, "application/json");
    const auto end = Clock::now();
    if (!res || res->status != 200) {
      state.SkipWithError("invoke failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (micros.empty())
    return;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[std::min(micros.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_InvokeRoundTrip)->Iterations(20000)->UseRealTime();

void BM_EventThroughput(benchmark::State& state) {
  Fixture f;
  f.bridge.events().listen("main", "ibt://event");
  std::atomic<std::uint64_t> lines{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", f.bridge.port());
    client.set_tcp_nodelay(true);
    client.Get("/__gl/events", {{"X-GL-Token", f.token}}, [&](const char* data, std::size_t n) {
      lines += static_cast<std::uint64_t>(std::count(data, data + n, '\n'));
      return !stop.load();
    });
  });
  while (lines.load() == 0) // the first heartbeat: the stream is open
    std::this_thread::yield();
  const std::string payload =
      R"({"type":"progress","sourceMd5":"0123456789abcdef0123456789abcdef","partIndex":3,"sent":262144,"total":1048576})";
  const std::uint64_t per_round = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    const std::uint64_t target = lines.load() + per_round;
    for (std::uint64_t i = 0; i < per_round; ++i) {
      // The core's picker emits as it works; it never floods faster than the page can read
      // by more than the queue's bound, which this keeps the benchmark within.
      while (f.bridge.events().stats("main").queued > 2048)
        std::this_thread::yield();
      f.bridge.events().emit("ibt://event", payload);
    }
    while (lines.load() < target)
      std::this_thread::yield();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_round));
  state.counters["dropped"] = static_cast<double>(f.bridge.events().stats("main").dropped);
  stop = true;
  f.bridge.events().emit("ibt://event", "1");
  f.bridge.stop();
  reader.join();
}
BENCHMARK(BM_EventThroughput)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A port nobody listens on now: bound by a socket of our own, then released.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// From the program's start until the page is served: the launch address printed, then GET /.
// (Polling a port before anyone listens on it can connect a client to itself, so the first
// request waits for the address.)
void BM_HeadlessStart(benchmark::State& state) {
  for (auto _ : state) {
    const std::string port = std::to_string(free_port());
    const char* argv[] = {GRIDLUNE_PC_PATH, "--headless", "--port", port.c_str(), nullptr};
    int out[2];
    if (pipe(out) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, GRIDLUNE_PC_PATH, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      state.SkipWithError("cannot start gridlune-pc");
      break;
    }
    std::string printed;
    char buf[512];
    while (printed.find("\nhttp://") == std::string::npos && printed.rfind("http://", 0) != 0) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0)
        break;
      printed.append(buf, static_cast<std::size_t>(n));
    }
    httplib::Client client("127.0.0.1", std::stoi(port));
    client.set_tcp_nodelay(true);
    auto res = client.Get("/");
    const bool served = res && res->status == 200;
    const auto elapsed = Clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    if (!served) {
      state.SkipWithError("the page was not served");
      break;
    }
  }
}
BENCHMARK(BM_HeadlessStart)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// Test support: the fake services as a child process. Starting a process and picking free ports
// are done here directly (this is test code, not the program's platform layer).
#include "gridlune/testkit/fake_services.hpp"

#ifdef _WIN32
#include <winsock2.h>
// winsock2.h must come before windows.h
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <thread>

#include "gridlune/platform/child_process.hpp"
#include "gridlune/platform/http_client.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/platform/random_bytes.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::testkit {

namespace {

using namespace std::chrono_literals;

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// A non-empty environment variable wins over the path fixed at compile time; one set to nothing
// counts as unset.
std::string executable() {
  if (const char* env = std::getenv("GRIDLUNE_FAKE_SERVICES"); env != nullptr && *env != '\0')
    return env;
  return GRIDLUNE_FAKE_SERVICES_EXE;
}

// A loopback port that was free a moment ago.
int free_port() {
#ifdef _WIN32
  // Winsock is started once per process, on the first call, and the outcome is kept: if it failed,
  // later calls give 0 too.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started)
    return 0;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET)
    return 0;
#else
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0)
    return 0;
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose, and getsockname() below tells which port it chose. A result of
  // 0 from this function means that none was found.
  addr.sin_port = 0;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
#ifdef _WIN32
    int len = sizeof addr;
#else
    socklen_t len = sizeof addr;
#endif
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
  // The socket is closed by now, so the child can bind the port. Another process could take it
  // first, and two calls in a row may give the same number, which is why start() compares its two
  // ports and checks who answers on them.
  return port;
}

std::string nonce() {
  std::uint8_t bytes[8] = {};
  (void)platform::fill_random_bytes(bytes);
  // The digest is cut to 16 hex digits, which need no escaping on the command line or in the JSON
  // text that start() compares.
  return platform::md5_hex(std::span<const std::uint8_t>(bytes)).substr(0, 16);
}

// Under Wine a native program starts without a process handle: whether it still runs is only
// seen from its ports.
#ifdef _WIN32
constexpr bool kChildObservable = false;
#else
constexpr bool kChildObservable = true;
#endif

// An error here is the HTTP client's own error text. The status of a reply is not looked at, so
// callers that depend on it compare it themselves.
std::expected<platform::HttpResponse, std::string> call(const std::string& method,
                                                        const std::string& url,
                                                        std::string_view body = {},
                                                        std::chrono::milliseconds total = 20s) {
  platform::HttpRequest req;
  req.method = method;
  req.url = url;
  req.body = body;
  req.connect_timeout = 1s;
  req.total_timeout = total;
  if (!body.empty())
    req.headers.push_back({"Content-Type", "application/json"});
  auto res = platform::http_request(req);
  if (!res)
    return std::unexpected(res.error().text);
  return std::move(*res);
}

// Reads a JSON array of [name, value] pairs, keeping their order and repeated names. Null or
// another kind of value gives an empty list, and an entry that is not exactly two strings is
// passed over: [["a","1"],["b"]] gives one pair.
std::vector<std::pair<std::string, std::string>> pairs_of(const records::Value* v) {
  std::vector<std::pair<std::string, std::string>> out;
  if (v == nullptr || !v->is_array())
    return out;
  for (const auto& p : v->as_array()) {
    if (p.is_array() && p.as_array().size() == 2 && p.as_array()[0].is_string() &&
        p.as_array()[1].is_string())
      out.emplace_back(p.as_array()[0].as_string(), p.as_array()[1].as_string());
  }
  return out;
}

} // namespace

// The first match wins when a header is repeated. An absent header gives nullopt, which differs
// from one present with an empty value.
std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (lowered(k) == lowered(name))
      return v;
  }
  return std::nullopt;
}

// Unlike header names, query keys are compared exactly, case included.
std::optional<std::string> FakeRequest::query_value(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key)
      return v;
  }
  return std::nullopt;
}

std::string fake_secret_digest(std::string_view secret) {
  return "md5:" + platform::md5_hex(secret);
}

// Each attempt takes new ports and a new instance id, launches the process and pings it for up to
// 15 s. Unusable ports or a missing answer lead to another attempt, three in all; a process that
// cannot be launched ends the call at once.
std::expected<std::unique_ptr<FakeServices>, std::string> FakeServices::start() {
  std::string last_error = "no attempt";
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<FakeServices> fake(new FakeServices());
    fake->api_port_ = free_port();
    fake->hub_port_ = free_port();
    if (fake->api_port_ == 0 || fake->hub_port_ == 0 || fake->api_port_ == fake->hub_port_) {
      last_error = "no free loopback port";
      // Nothing was launched, so the destructor must not send a shutdown request to these ports or
      // wait for them to fall silent.
      fake->stopped_ = true;
      continue;
    }
    const std::string id = nonce();
    auto child = platform::ChildProcess::start(
        executable(), {"--api-port", std::to_string(fake->api_port_), "--hub-port",
                       std::to_string(fake->hub_port_), "--instance", id, "--idle-exit", "600"});
    if (!child)
      return std::unexpected("cannot start " + executable() + ": " + child.error());
    fake->child_ = std::make_unique<platform::ChildProcess>(std::move(*child));
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    bool up = false;
    // Where the child can be observed, its exit ends the wait before the 15 s are over; elsewhere
    // only the deadline does.
    while (std::chrono::steady_clock::now() < deadline &&
           (!kChildObservable || fake->child_->running())) {
      // Both ports must answer with our instance, so a stranger on a port is not taken for it.
      auto a = call("GET", fake->api_base() + "/__fake/ping", {}, 1s);
      auto h = call("GET", fake->hub_base() + "/__fake/ping", {}, 1s);
      // The whole body is compared as text, so the reply must have precisely this form, without
      // spaces: {"instance":"0123456789abcdef"} for that id.
      const std::string expected = "{\"instance\":\"" + id + "\"}";
      if (a && h && a->body == expected && h->body == expected) {
        up = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (up)
      return fake;
    last_error = "the fake services did not answer on ports " + std::to_string(fake->api_port_) +
                 " and " + std::to_string(fake->hub_port_) + " (" + executable() + ")";
    // Ends this attempt's process before the next one starts; the destructor then finds stopped_
    // set and does nothing more.
    fake->stop();
  }
  return std::unexpected(last_error);
}

FakeServices::FakeServices() = default;

FakeServices::~FakeServices() {
  stop();
}

// Asks the process over HTTP to shut down, then waits for it to go. Later calls return at once, so
// a test may stop the services itself before the destructor runs.
void FakeServices::stop() {
  if (stopped_)
    return;
  stopped_ = true;
  (void)call("POST", api_base() + "/__fake/shutdown", {}, 2s);
  if (kChildObservable && child_) {
    // At most 250 waits of 20 ms, about 5 s, for the child to exit by itself.
    for (int i = 0; i < 250 && child_->running(); ++i)
      std::this_thread::sleep_for(20ms);
    child_.reset(); // kills it if it is still there
    return;
  }
  // No handle of the native process here: it has gone once its ports no longer answer.
  for (int i = 0; i < 250; ++i) {
    // Both ports must be silent. While the API port still answers, the && skips the hub request
    // for that round.
    if (!call("GET", api_base() + "/__fake/ping", {}, 200ms) &&
        !call("GET", hub_base() + "/__fake/ping", {}, 200ms))
      break;
    std::this_thread::sleep_for(20ms);
  }
  child_.reset();
}

std::string FakeServices::api_base() const {
  return "http://127.0.0.1:" + std::to_string(api_port_);
}

std::string FakeServices::hub_base() const {
  return "http://127.0.0.1:" + std::to_string(hub_port_);
}

std::expected<void, std::string> FakeServices::script(std::string_view scenario_json) {
  GL_TRY_RETURN(res, call("POST", api_base() + "/__fake/scenario", scenario_json));
  if (res->status != 200)
    return std::unexpected("scenario refused: " + res->body);
  return {};
}

std::expected<void, std::string> FakeServices::clear_scenarios() {
  GL_TRY_RETURN(res, call("DELETE", api_base() + "/__fake/scenario"));
  if (res->status != 200)
    return std::unexpected("scenarios not cleared: " + res->body);
  return {};
}

std::expected<void, std::string> FakeServices::offer_release(std::string_view release_json) {
  GL_TRY_RETURN(res, call("POST", api_base() + "/__fake/release", release_json));
  if (res->status != 200)
    return std::unexpected("release refused: " + res->body);
  return {};
}

std::expected<void, std::string> FakeServices::reset() {
  GL_TRY_RETURN(res, call("POST", api_base() + "/__fake/reset"));
  return {};
}

// Turns each entry of the log into a FakeRequest, in the log's order. Apart from a failed request,
// only a body that is not a JSON array is an error; missing or oddly typed fields within an entry
// are tolerated.
std::expected<std::vector<FakeRequest>, std::string> FakeServices::requests() {
  GL_TRY_RETURN(res, call("GET", api_base() + "/__fake/log"));
  auto parsed = records::parse_value(res->body);
  if (!parsed || !parsed->is_array())
    return std::unexpected(std::string("the fake's log is not a JSON array"));
  std::vector<FakeRequest> out;
  for (const auto& v : parsed->as_array()) {
    FakeRequest r;
    // A missing key, or a value that is not a string, reads as empty text.
    const auto text = [&v](const char* key) {
      const records::Value* f = v.find(key);
      return f != nullptr && f->is_string() ? f->as_string() : std::string();
    };
    r.service = text("service");
    r.method = text("method");
    r.path = text("path");
    r.body_md5 = text("bodyMd5");
    r.query = pairs_of(v.find("query"));
    r.headers = pairs_of(v.find("headers"));
    // This field and the two after it keep FakeRequest's defaults unless the entry holds a value
    // of the expected kind.
    if (const records::Value* c = v.find("complete");
        c != nullptr && c->kind() == records::Value::Kind::Bool)
      r.complete = c->as_bool();
    if (const records::Value* st = v.find("status");
        st != nullptr && st->kind() == records::Value::Kind::Unsigned)
      r.status = static_cast<int>(st->as_unsigned());
    if (const records::Value* n = v.find("bodySize");
        n != nullptr && n->kind() == records::Value::Kind::Unsigned)
      r.body_size = n->as_unsigned();
    out.push_back(std::move(r));
  }
  return out;
}

// Asks the hub port, unlike the log and the scenarios, which go through the API port.
std::expected<std::vector<FakeIrmPart>, std::string> FakeServices::irm_parts() {
  GL_TRY_RETURN(res, call("GET", hub_base() + "/__fake/irm-parts"));
  auto parsed = records::parse_value(res->body);
  if (!parsed || !parsed->is_array())
    return std::unexpected(std::string("the fake's IRM parts are not a JSON array"));
  std::vector<FakeIrmPart> out;
  for (const auto& v : parsed->as_array()) {
    const auto text = [&v](const char* key) {
      const records::Value* f = v.find(key);
      return f != nullptr && f->is_string() ? f->as_string() : std::string();
    };
    // A number that is missing or not of the unsigned kind reads as 0, so 0 receipts can also mean
    // that the field was absent.
    const auto number = [&v](const char* key) {
      const records::Value* f = v.find(key);
      return f != nullptr && f->kind() == records::Value::Kind::Unsigned ? f->as_unsigned()
                                                                         : std::uint64_t{0};
    };
    // The values fill FakeIrmPart by position, so their order must follow its fields. partIndex is
    // read as text: a JSON number there would come out empty.
    out.push_back({text("sessionId"), text("partIndex"), text("md5"), number("size"), text("id"),
                   number("receipts")});
  }
  return out;
}

} // namespace gridlune::testkit

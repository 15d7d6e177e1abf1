/*
 * Runs two HTTP servers on the local machine, an API service and a file hub, for clients under
 * test to talk to. Requests on both go through one handler that reads and digests the body, logs
 * the request, and lets a scripted scenario answer if one matches; otherwise the route table, then
 * for the API the telemetry catalogue, and last a 404. Control paths under /__fake/ set up
 * scenarios, switches and files, and stay out of the log. Both servers' threads share one State
 * under its mutex. The order of use is bind, then run, which blocks until stop or the idle limit.
 */
#include "fake_services.hpp"
#include "fake_telemetry.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <random>
#include <thread>

#include "gridlune/platform/base64.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::fake_services {

namespace {

using records::Value;
using Clock = std::chrono::steady_clock;

// Bodies kept whole for the endpoints that read them; larger ones are only counted and hashed.
constexpr std::size_t kKeptBodyBytes = 1 << 20;
// The bound for one uploaded file. A lap part beyond it is cut in memory, and accept_lap_part then
// sees that the kept length and the counted length differ.
constexpr std::size_t kKeptFileBytes = 64u << 20;
// All lap parts the hub keeps together; beyond this only their digests are remembered.
constexpr std::size_t kKeptPartsBytes = 256u << 20;

// Names of downloadable files: letters, digits, dots, dashes and underscores, no path.
bool valid_file_name(std::string_view name) {
  // Refusing a leading dot rules out "." and ".." as well as hidden names; a slash fails the
  // character test below.
  if (name.empty() || name.size() > 128 || name.front() == '.')
    return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

// The track-assets catalogue: one track (403) whose layers are served by this same service.
std::string track_catalogue(const std::string& base) {
  records::Writer w;
  w.begin_object();
  w.key("403");
  w.begin_object();
  w.key("track_map");
  // Built from the address the client used, so a client following it comes back to this service
  // whatever its port.
  w.string(base + "/data/track/403");
  w.key("track_map_layers");
  w.begin_object();
  w.key("active");
  w.string("active.svg");
  w.key("inactive");
  w.string("inactive.svg");
  w.end_object();
  w.key("north");
  w.string("-12.5deg");
  w.key("folder");
  w.string("/img/tracks/403/");
  w.key("small_image");
  w.string("spielberg-small.jpg");
  w.key("logo");
  w.string(base + "/img/tracks/403/logo.png");
  w.key("detail_copy");
  // Plain markup mixed with a script, an event handler and a script link, so a client that shows
  // this text has something to filter out and something to keep.
  w.string("<p>A fast, hilly circuit in <b>Styria</b>.</p><p>Nine turns over 4.3 km."
           "<script>alert(1)</script><img src=x onerror=alert(1)></p>"
           "<p><a href=\"javascript:alert(1)\">bad link</a> "
           "<a href=\"https://example.org/track\">track site</a></p>");
  w.end_object();
  w.end_object();
  return w.take();
}

std::string track_layer_svg(std::string_view layer) {
  // Any name other than "active" draws the inactive layer; the two differ in stroke colour alone.
  const bool active = layer == "active";
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">") +
         "<path d=\"M10 50 C10 10 90 10 90 50 S10 90 10 50\" fill=\"none\" stroke=\"" +
         (active ? "#222" : "#aaa") + "\" stroke-width=\"4\"/></svg>";
}

std::string lowered(std::string_view s) {
  std::string out(s);
  // Changes just the ASCII letters, independent of the locale; bytes of UTF-8 sequences pass
  // through untouched.
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// A substring match on the lowered key, so that "refresh_token" and "accessToken" both count.
bool secret_query_key(std::string_view key) {
  return lowered(key).find("token") != std::string::npos;
}

// Lowered before comparing because HTTP header names are case-insensitive.
bool secret_header(std::string_view name) {
  const std::string n = lowered(name);
  return n == "authorization" || n == "proxy-authorization" || n == "cookie";
}

// Equal secrets give equal digests, so a test can tell from the log which token was sent without
// the log holding the token.
std::string digest_of(std::string_view secret) {
  return "md5:" + platform::md5_hex(secret);
}

// Splits the raw target without decoding, so percent-escapes stay as sent. "/a?x=1&flag&y=b=c"
// gives x with "1", flag with an empty value, and y with "b=c", as the first equals sign divides.
// Order and repeated keys are kept.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto q = target.find('?');
  if (q == std::string_view::npos)
    return out;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(std::string(pair), "");
    else
      out.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
    // The loop must end here: npos + 1 wraps to 0, so the remove_prefix below would take nothing
    // off and the same pair would be read forever.
    if (amp == std::string_view::npos)
      break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string service_name(Service s) {
  return s == Service::Api ? "api" : "hub";
}

std::string base64url(std::string_view text) {
  return platform::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      platform::Base64Alphabet::UrlSafe, false);
}

// Wall-clock time, as the tokens' `exp` is a Unix time. Delays and idleness are measured with the
// steady clock instead, which a clock change does not move.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An unsigned token in the JWT shape whose payload carries `exp`.
std::string make_access_token(std::uint64_t serial, std::int64_t exp) {
  // The serial in the payload makes two tokens differ even when they are issued in the same second
  // with the same expiry.
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." +
         base64url(R"({"sub":"u-1","n":)" + std::to_string(serial) + R"(,"exp":)" +
                   std::to_string(exp) + "}") +
         ".fake-signature";
}

// The same user each time but for the address: login passes the one that was typed, refresh keeps
// the default.
void write_user(records::Writer& w, std::string_view email = "driver@example.com") {
  w.begin_object();
  w.key("userId");
  w.string("u-1");
  w.key("email");
  w.string(email);
  w.key("nickName");
  w.string("Driver");
  w.key("avatarUrl");
  w.null();
  w.key("irId");
  w.number(std::uint64_t{123456});
  w.key("bindStatus");
  w.number(std::uint64_t{1});
  w.key("bindTime");
  w.null();
  w.key("memberType");
  w.number(std::uint64_t{0});
  w.key("memberExpire");
  w.null();
  w.key("status");
  w.number(std::uint64_t{1});
  w.key("lastLoginTime");
  w.null();
  w.key("lastLoginIp");
  w.null();
  w.end_object();
}

// Builds the reply body shared by most endpoints. Code and data are left out, not written as null,
// when they are not given; passing nullptr makes the data function empty. A data function has to
// write exactly one value, because it follows the key directly.
std::string envelope(bool success, std::optional<int> code, std::string_view message,
                     const std::function<void(records::Writer&)>& data) {
  records::Writer w;
  w.begin_object();
  w.key("success");
  w.boolean(success);
  if (code) {
    w.key("code");
    w.number(static_cast<std::int64_t>(*code));
  }
  w.key("message");
  w.string(message);
  if (data) {
    w.key("data");
    data(w);
  }
  w.end_object();
  return w.take();
}

// The business error codes the fake's API service publishes.
struct ErrorCode {
  int code;
  const char* desc;
  const char* en_desc;
};
constexpr std::array<ErrorCode, 5> kErrorCodes{{
    {-1, "服务繁忙，请稍后再试", "The service is busy, please try again later"},
    {401, "登录已失效，请重新登录", "Your session has ended, please sign in again"},
    {10001, "邮箱或密码错误", "Wrong email or password"},
    {30019, "登录已过期", "Your sign-in has expired"},
    {30020, "刷新凭证无效", "The refresh token is no longer valid"},
}};

// The drivers every account of the fake follows.
constexpr std::array<const char*, 3> kFollowedDrivers{"Alex Fast", "Bea Late-Braker", "Chen Apex"};

// Returns the first value under that key, as the log has it: still percent-encoded, and a digest
// if the key names a token. A caller that needs the plain value must ask the request itself.
std::optional<std::string> query_value(const Received& r, std::string_view key) {
  for (const auto& [k, v] : r.query) {
    if (k == key)
      return v;
  }
  return std::nullopt;
}

// Keeps a missing header apart from one that is there but empty.
std::optional<std::string> header_value(const httplib::Request& req, const char* name) {
  if (!req.has_header(name))
    return std::nullopt;
  return req.get_header_value(name);
}

// Only a missing, empty or non-string path refuses the scenario. Other fields of the wrong type
// are skipped and keep their defaults, so a mistyped option does not raise an error.
std::expected<Scenario, std::string> scenario_from(const Value& v) {
  if (!v.is_object())
    return std::unexpected(std::string("a scenario is an object"));
  Scenario s;
  const Value* path = v.find("path");
  if (path == nullptr || !path->is_string() || path->as_string().empty())
    return std::unexpected(std::string("a scenario needs a path"));
  s.path = path->as_string();
  if (const Value* m = v.find("method"); m != nullptr && m->is_string())
    s.method = m->as_string();
  // Takes unsigned integers only; a negative number, a fraction or a string leaves `out` as it
  // was.
  const auto unsigned_of = [&](const char* key, std::uint64_t& out) {
    if (const Value* n = v.find(key); n != nullptr && n->kind() == Value::Kind::Unsigned)
      out = n->as_unsigned();
  };
  unsigned_of("times", s.times);
  unsigned_of("chance", s.chance);
  s.chance = std::min<std::uint64_t>(s.chance, 100);
  unsigned_of("delayMs", s.delay_ms);
  std::uint64_t status = 200;
  unsigned_of("status", status);
  // Held within 100 to 599: a status of 0 becomes 100 and 999 becomes 599.
  s.status = static_cast<int>(std::clamp<std::uint64_t>(status, 100, 599));
  if (const Value* b = v.find("body"); b != nullptr && b->is_string()) {
    s.body = b->as_string();
    s.content_type = "text/plain";
  }
  // Read after "body", so it wins when both are given. The filler is then added to whichever text
  // was set, and an explicit "contentType" further down replaces the type chosen here.
  if (const Value* j = v.find("json"); j != nullptr) {
    s.body = records::to_compact(*j);
    s.content_type = "application/json";
  }
  std::uint64_t filler = 0;
  unsigned_of("bodyBytes", filler);
  // Appends to the body instead of replacing it: "ab" with 3 filler bytes is sent as "abxxx". The
  // filler is capped at 256 MiB.
  if (filler > 0)
    s.body.append(static_cast<std::size_t>(std::min<std::uint64_t>(filler, 256ull << 20)), 'x');
  if (const Value* ct = v.find("contentType"); ct != nullptr && ct->is_string())
    s.content_type = ct->as_string();
  if (const Value* l = v.find("location"); l != nullptr && l->is_string())
    s.location = l->as_string();
  if (const Value* d = v.find("drop"); d != nullptr && d->kind() == Value::Kind::Bool)
    s.drop = d->as_bool();
  if (const Value* c = v.find("chunked"); c != nullptr && c->kind() == Value::Kind::Bool)
    s.chunked = c->as_bool();
  if (const Value* a = v.find("accept"); a != nullptr && a->kind() == Value::Kind::Bool)
    s.accept = a->as_bool();
  return s;
}

// Walks the live log, so the caller has to hold the state's mutex until it returns.
std::string log_json(const std::deque<Received>& log) {
  records::Writer w;
  w.begin_array();
  for (const auto& r : log) {
    w.begin_object();
    w.key("service");
    w.string(service_name(r.service));
    w.key("method");
    w.string(r.method);
    w.key("path");
    w.string(r.path);
    w.key("query");
    // Pairs in an array rather than an object, so that repeated keys and their order survive.
    w.begin_array();
    for (const auto& [k, v] : r.query) {
      w.begin_array();
      w.string(k);
      w.string(v);
      w.end_array();
    }
    w.end_array();
    w.key("headers");
    w.begin_array();
    for (const auto& [k, v] : r.headers) {
      w.begin_array();
      w.string(k);
      w.string(v);
      w.end_array();
    }
    w.end_array();
    w.key("bodySize");
    w.number(r.body_size);
    w.key("bodyMd5");
    w.string(r.body_md5);
    w.key("complete");
    w.boolean(r.complete);
    w.key("status");
    w.number(static_cast<std::int64_t>(r.status));
    w.end_object();
  }
  w.end_array();
  return w.take();
}

} // namespace

// The release the hub offers through its manifest: set by POST /__fake/release.
struct Release {
  std::string version;
  std::string notes;
  std::string pub_date; // left out of the manifest when empty
  std::string signature;
  std::string package;    // the bytes served at the manifest's url
  bool platforms = false; // url and signature under "platforms" per target-arch
};

struct FakeServices::State {
  std::string instance;
  std::optional<Release> release;
  mutable std::mutex mutex;
  std::condition_variable wake; // ends scripted delays at stop
  bool stopping = false;
  std::deque<Received> log;
  std::vector<Scenario> scenarios;
  // One counter numbers sign-ins, telemetry records and IRM parts alike. Ids rise but have gaps
  // within a kind, and a reset does not start it over, so ids are not handed out twice.
  std::uint64_t serial = 0;
  // Files the hub hands out at GET /file/ibt, by name; set through POST /__fake/file.
  struct HubFile {
    std::string bytes;
    std::uint64_t pieces = 1;   // the body goes out in this many pieces ...
    std::uint64_t pause_ms = 0; // ... with this pause before each but the first
  };
  std::map<std::string, HubFile, std::less<>> files;
  // Lap parts the hub has accepted at POST /file/ibt, in order of arrival, one per digest.
  struct KeptPart {
    std::string md5;
    std::string source_md5;
    std::string part_index;
    std::uint64_t size = 0;
    std::optional<std::string> bytes; // absent beyond kKeptPartsBytes
  };
  std::vector<KeptPart> parts;
  // The sum of the sizes of the parts whose bytes are kept. It has to change together with
  // `parts`, as accept_lap_part tests it against kKeptPartsBytes.
  std::size_t parts_bytes = 0;
  // IRM segments the hub has accepted at POST /file/irm/part, one per session and part number.
  struct KeptIrmPart {
    std::string session_id; // as sent, still encoded
    std::string part_index;
    std::string md5;
    std::uint64_t size = 0;
    std::string id;
    std::uint64_t receipts = 1; // complete uploads of these bytes under this key
  };
  std::vector<KeptIrmPart> irm_parts;
  // Telemetry records created at POST /telemetry: the id of each source file's record.
  std::map<std::string, std::string, std::less<>> telemetry_ids;
  // Gives each logged request its id, by which the reply's status finds the entry again.
  std::uint64_t arrivals = 0;
  // The fixed seed gives the same sequence in every run, so a scenario by chance repeats as long
  // as requests arrive in the same order.
  std::mt19937_64 dice{0x9e3779b97f4a7c15ull}; // for scenarios answering by chance
  // Requests now inside the handler. While there are any, run does not count the service as idle.
  int in_flight = 0;
  // Switches of the API service's behaviour (POST /__fake/switches); reset clears them.
  std::optional<std::string> login_refusal; // POST /login refused with this message
  std::optional<std::int64_t> expire_next;  // the next request with a token answers this code
  bool refresh_refused = false;             // POST /login/refresh refused
  TelemetryCatalog telemetry; // the library's lists, teams, tracks and cars; locks itself
  Clock::time_point last_activity = Clock::now();

  // Finds the first scenario, in the order they were added, that fits the path and the method,
  // uses up one of its turns and returns a copy. Search and count-down happen under one lock, so
  // two requests arriving together cannot both take the last turn.
  std::optional<Scenario> take_scenario(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    for (auto it = scenarios.begin(); it != scenarios.end(); ++it) {
      // A scenario without a method answers to any method.
      if (it->path != path || (it->method && *it->method != method))
        continue;
      // The draw is 0 to 99, so a chance of 30 answers on 0 to 29. A failed draw uses up no turn
      // and lets later scenarios for the same path have theirs.
      if (it->chance < 100 && dice() % 100 >= it->chance)
        continue;
      // Copied before the erase, which would destroy it. With times at 3 it goes to 2, then 1, and
      // the third use removes it; 0 matches neither branch and stays for good.
      Scenario s = *it;
      if (it->times == 1)
        scenarios.erase(it);
      else if (it->times > 1)
        --it->times;
      return s;
    }
    return std::nullopt;
  }

  // Waits `ms` or until stop; false when stopping.
  bool pause(std::uint64_t ms) {
    std::unique_lock lock(mutex);
    // wait_for gives back the predicate's value, which is true when stopping, hence the negation.
    // The mutex is free during the wait, so other requests go on.
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }
};

FakeServices::FakeServices(std::string instance)
    : api_(std::make_unique<httplib::Server>()), hub_(std::make_unique<httplib::Server>()),
      state_(std::make_unique<State>()) {
  state_->instance = std::move(instance);
  // Must follow the creation of state_, because the handlers take a reference to it. They also
  // keep `this`, so the object must outlive its servers' threads.
  install_routes(*api_, Service::Api);
  install_routes(*hub_, Service::Hub);
}

// Defined here, where State is a complete type, as the unique_ptr members need that to destroy
// what they hold.
FakeServices::~FakeServices() = default;

// Binds both services to the loopback address and returns the ports in use, the API's first. Port
// 0 lets the system choose a free one. If either cannot be bound the result is empty. It has to
// come before run, which listens on these sockets.
std::optional<std::pair<int, int>> FakeServices::bind(int api_port, int hub_port) {
  const auto bind_one = [](httplib::Server& s, int port) {
    if (port == 0)
      return s.bind_to_any_port("127.0.0.1");
    return s.bind_to_port("127.0.0.1", port) ? port : -1;
  };
  const int a = bind_one(*api_, api_port);
  const int h = bind_one(*hub_, hub_port);
  if (a <= 0 || h <= 0)
    return std::nullopt;
  return std::pair{a, h};
}

// Listens on a thread per service while this thread waits for stop or for the idle limit. It
// returns after both threads have ended.
void FakeServices::run(std::chrono::seconds idle_limit) {
  std::thread api([this] { api_->listen_after_bind(); });
  std::thread hub([this] { hub_->listen_after_bind(); });
  {
    std::unique_lock lock(state_->mutex);
    while (!state_->stopping) {
      // Waking at least once a second is what lets the idle limit be noticed, since no request
      // signals this condition.
      state_->wake.wait_for(lock, std::chrono::seconds(1));
      const bool idle =
          state_->in_flight == 0 && Clock::now() - state_->last_activity >= idle_limit;
      // A limit of 0 switches the idle check off, and the service runs until it is told to stop.
      if (idle_limit.count() > 0 && idle)
        state_->stopping = true;
    }
  }
  // Ends the handlers' scripted delays before the joins below; a handler still sleeping would hold
  // them up. The idle branch above sets the flag without any notification of its own.
  state_->wake.notify_all();
  api_->stop();
  hub_->stop();
  api.join();
  hub.join();
}

// Raises the flag and wakes the waiters; the servers are shut down by run. That split lets the
// shutdown request call this from a server thread, which could not wait for its own end.
void FakeServices::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

void FakeServices::install_routes(httplib::Server& server, Service service) {
  State& st = *state_;
  // Lifts the library's limit on body size, so that large uploads reach the handler and get
  // counted.
  server.set_payload_max_length(std::numeric_limits<std::size_t>::max());
#ifndef _WIN32
  // Address reuse only: the library's default here also shares the port with any other
  // listener, and two fakes on one port would take each other's requests at random.
  server.set_socket_options([](auto sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
#endif

  const auto handle = [this, &st, service](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader* reader) {
    {
      std::lock_guard lock(st.mutex);
      ++st.in_flight;
      st.last_activity = Clock::now();
    }
    // Counts the request out again on every way out of the handler, early returns included; a
    // count left standing would keep the idle limit from ever being reached.
    struct Done {
      State& st;
      ~Done() {
        std::lock_guard lock(st.mutex);
        --st.in_flight;
        st.last_activity = Clock::now();
      }
    } done{st};

    const bool control = req.path.starts_with("/__fake/");
    // The sink carries the control prefix but is handled separately: its body is counted without a
    // digest, it gets no log entry and no scenario applies to it.
    const bool sink = req.path == "/__fake/sink";
    // Files set for download and lap parts sent to the hub are kept whole, up to a bound.
    const bool whole =
        req.path == "/__fake/file" || (service == Service::Hub && req.path == "/file/ibt");
    const std::size_t kept = whole ? kKeptFileBytes : kKeptBodyBytes;
    Received r;
    r.service = service;
    r.method = req.method;
    r.path = req.path;
    // Token values are replaced before they enter the record, so the log and the replies that read
    // r.query see the digest alone.
    for (auto [k, v] : query_pairs(req.target))
      r.query.emplace_back(k, secret_query_key(k) ? digest_of(v) : v);
    for (const auto& [k, v] : req.headers) {
      // The server library files the connection's addresses among the headers.
      if (k == "LOCAL_ADDR" || k == "LOCAL_PORT" || k == "REMOTE_ADDR" || k == "REMOTE_PORT")
        continue;
      r.headers.emplace_back(k, secret_header(k) ? digest_of(v) : v);
    }
    std::string body;
    platform::Md5 md5;
    // The reader is null for GET and DELETE. Their body then counts as empty, and the digest is
    // that of no data.
    if (reader != nullptr) {
      // Returning true for every piece drains the whole upload, so size and digest cover all of
      // it, also what lies beyond the kept bound. The result is false when the transfer broke off.
      r.complete = (*reader)([&](const char* data, std::size_t n) {
        r.body_size += n;
        if (!sink)
          md5.update(std::string_view(data, n));
        // Takes only what still fits: with a bound of 1048576 and 1048000 bytes held, a piece of
        // 4096 adds 576.
        if (body.size() < kept)
          body.append(data, std::min(n, kept - body.size()));
        return true;
      });
    }
    if (!sink)
      r.body_md5 = platform::to_hex(md5.finish());

    // Control requests leave before the log entry is made, so driving the fake does not disturb
    // what a test reads from the log.
    if (control && !sink) {
      handle_control(req, res, body);
      return;
    }

    const auto reply = [&res](int status, std::string text, const char* type) {
      res.status = status;
      res.set_content(std::move(text), type);
    };
    if (sink) {
      reply(200, "{\"received\":" + std::to_string(r.body_size) + "}", "application/json");
      return;
    }
    {
      // The id is drawn and the entry added under one lock, so ids rise along the log. The log
      // gets a copy; the replies below go on using `r`.
      std::lock_guard lock(st.mutex);
      r.id = ++st.arrivals;
      st.log.push_back(r);
    }
    // The log learns the reply's status once it is decided (0 for a dropped connection).
    struct Stamp {
      State& st;
      std::uint64_t id;
      const httplib::Response& res;
      bool dropped = false;
      ~Stamp() {
        std::lock_guard lock(st.mutex);
        // Searched from the back, where a recent request is found soonest. A reset in the meantime
        // may have removed the entry, and then nothing is stamped.
        for (auto it = st.log.rbegin(); it != st.log.rend(); ++it) {
          if (it->id == id) {
            it->status = dropped ? 0 : res.status;
            break;
          }
        }
      }
    } stamp{st, r.id, res};

    if (auto s = st.take_scenario(req.method, req.path)) {
      // The request takes its full effect first, and then its answer is delayed or lost. A client
      // sees a failure although the service has accepted the data, which is the case its repeats
      // must cope with.
      if (s->accept) {
        default_reply(service, req, r, body, res);
        if (s->delay_ms > 0 && !st.pause(s->delay_ms))
          return;
        if (s->drop) {
          stamp.dropped = true;
          // Promises 64 bytes more than the reply holds, while the provider below gives up at once
          // without writing. The client gets a transfer that ends before its announced length.
          const std::size_t announced = res.body.size() + 64;
          const std::string type = res.get_header_value("Content-Type");
          // Emptied so that the provider set next, and not this text, supplies the body.
          res.body.clear();
          res.set_content_provider(
              announced, type.empty() ? "application/json" : type,
              [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        }
        return;
      }
      // Stopping during the delay ends the request without the scripted answer.
      if (s->delay_ms > 0 && !st.pause(s->delay_ms))
        return;
      res.status = s->status;
      if (!s->location.empty())
        res.set_header("Location", s->location);
      if (s->drop) {
        stamp.dropped = true;
        // The same broken transfer as above, here announced from the scripted body's size and
        // without any default reply behind it.
        const std::size_t announced = s->body.size() + 64;
        res.set_content_provider(
            announced, s->content_type,
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      } else if (s->chunked) {
        // The library calls the provider after this handler has returned and `s` is gone, so the
        // text and the position live in shared storage that the lambda owns.
        auto chunks = std::make_shared<std::string>(std::move(s->body));
        auto at = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider(
            s->content_type, [chunks, at](std::size_t, httplib::DataSink& out) {
              // Pieces of at most 64 KiB: a body of 150000 bytes goes out as 65536, 65536 and
              // 18928. An empty body writes nothing and is done on the first call.
              const std::size_t n = std::min<std::size_t>(64 * 1024, chunks->size() - *at);
              if (n > 0 && !out.write(chunks->data() + *at, n))
                return false;
              *at += n;
              if (*at == chunks->size())
                out.done();
              return true;
            });
      } else {
        res.set_content(s->body, s->content_type);
      }
      return;
    }
    default_reply(service, req, r, body, res);
  };

  // Registering a handler with a content reader makes the library hand over the body as it arrives
  // instead of collecting it first. Each adapter holds its own copy of the handler.
  const auto with_body = [handle](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    handle(req, res, &reader);
  };
  const auto without_body = [handle](const httplib::Request& req, httplib::Response& res) {
    handle(req, res, nullptr);
  };
  // One pattern takes every path, so the library's own routing plays no part and unknown paths are
  // logged too.
  server.Get(".*", without_body);
  server.Delete(".*", without_body);
  server.Post(".*", with_body);
  server.Put(".*", with_body);
  server.Patch(".*", with_body);
}

void FakeServices::handle_control(const httplib::Request& req, httplib::Response& res,
                                  const std::string& body) {
  State& st = *state_;
  const auto reply = [&res](int status, std::string text) {
    res.status = status;
    res.set_content(std::move(text), "application/json");
  };
  if (req.path == "/__fake/ping") {
    records::Writer w;
    w.begin_object();
    w.key("instance");
    // Read without the lock, as the constructor sets it and nothing here changes it. It lets a
    // caller check which instance answers on a port.
    w.string(st.instance);
    w.end_object();
    return reply(200, w.take());
  }
  if (req.path == "/__fake/log" && req.method == "GET") {
    std::lock_guard lock(st.mutex);
    return reply(200, log_json(st.log));
  }
  if (req.path == "/__fake/reset" && req.method == "POST") {
    // Everything is cleared under one lock, so a request sees the state either before or after the
    // reset. The files set for download and the counters are carried over.
    std::lock_guard lock(st.mutex);
    st.log.clear();
    st.scenarios.clear();
    st.login_refusal.reset();
    st.expire_next.reset();
    st.refresh_refused = false;
    st.release.reset();
    st.telemetry.reset();
    st.parts.clear();
    st.parts_bytes = 0;
    st.irm_parts.clear();
    st.telemetry_ids.clear();
    return reply(200, "{\"ok\":true}");
  }
  if (req.path == "/__fake/switches" && req.method == "POST") {
    // {"loginRefused": "message" | null, "expireNext": code | null, "refreshRefused": bool};
    // a key left out keeps its switch as it is.
    auto parsed = records::parse_value(body);
    // Checked before the lock is taken, so a body that is not an object changes no switch.
    if (!parsed || !parsed->is_object())
      return reply(400, "{\"error\":\"the switches are a JSON object\"}");
    std::lock_guard lock(st.mutex);
    if (const Value* v = parsed->find("loginRefused")) {
      // A string turns the refusal on with that message; null or any other type turns it off.
      if (v->is_string())
        st.login_refusal = v->as_string();
      else
        st.login_refusal.reset();
    }
    if (const Value* v = parsed->find("expireNext")) {
      // Cut to the range of plus or minus 2^30, because default_reply later converts the code to
      // int. A value that is no integer clears the switch.
      if (v->kind() == Value::Kind::Unsigned)
        st.expire_next =
            static_cast<std::int64_t>(std::min<std::uint64_t>(v->as_unsigned(), 1u << 30));
      else if (v->kind() == Value::Kind::Negative)
        st.expire_next = std::max<std::int64_t>(v->as_negative(), -(1 << 30));
      else
        st.expire_next.reset();
    }
    if (const Value* v = parsed->find("refreshRefused"); v && v->kind() == Value::Kind::Bool)
      st.refresh_refused = v->as_bool();
    st.telemetry.apply_switches(*parsed);
    return reply(200, "{\"ok\":true}");
  }
  if (req.path == "/__fake/release" && req.method == "POST") {
    auto parsed = records::parse_value(body);
    if (!parsed || !parsed->is_object())
      return reply(400, "{\"error\":\"the release is not a JSON object\"}");
    // A missing key and a non-string value both give an empty text, so the check below needs to
    // look at just that.
    const auto text = [&](const char* key) {
      const Value* v = parsed->find(key);
      return v != nullptr && v->is_string() ? v->as_string() : std::string();
    };
    Release r;
    r.version = text("version");
    r.notes = text("notes");
    r.pub_date = text("pubDate");
    r.signature = text("signature");
    auto package =
        platform::base64_decode(text("packageBase64"), platform::Base64Alphabet::Standard,
                                platform::Base64Padding::Required);
    if (r.version.empty() || !package)
      return reply(400, "{\"error\":\"a release needs a version and packageBase64\"}");
    r.package.assign(package->begin(), package->end());
    if (const Value* p = parsed->find("platforms"); p != nullptr && p->kind() == Value::Kind::Bool)
      r.platforms = p->as_bool();
    std::lock_guard lock(st.mutex);
    // Replaces the whole release in one step, so the manifest cannot mix fields of two releases.
    st.release = std::move(r);
    return reply(200, "{\"ok\":true}");
  }
  if (req.path == "/__fake/scenario" && req.method == "POST") {
    auto parsed = records::parse_value(body);
    if (!parsed)
      return reply(400, "{\"error\":\"the scenario is not JSON\"}");
    // Collected here first and added to the state only when each one is valid, so a bad entry in a
    // list leaves the scenarios as they were.
    std::vector<Scenario> added;
    const auto add = [&](const Value& v) -> bool {
      auto s = scenario_from(v);
      if (!s)
        return false;
      added.push_back(std::move(*s));
      return true;
    };
    bool ok = true;
    if (parsed->is_array()) {
      for (const auto& v : parsed->as_array())
        ok = ok && add(v);
    } else {
      ok = add(*parsed);
    }
    if (!ok)
      return reply(400, "{\"error\":\"a scenario needs an object with a path\"}");
    std::lock_guard lock(st.mutex);
    st.scenarios.insert(st.scenarios.end(), added.begin(), added.end());
    return reply(200, "{\"ok\":true}");
  }
  if (req.path == "/__fake/scenario" && req.method == "DELETE") {
    std::lock_guard lock(st.mutex);
    st.scenarios.clear();
    return reply(200, "{\"ok\":true}");
  }
  if (req.path == "/__fake/irm-parts" && req.method == "GET") {
    records::Writer w;
    w.begin_array();
    std::lock_guard lock(st.mutex);
    for (const auto& p : st.irm_parts) {
      w.begin_object();
      w.key("sessionId");
      w.string(p.session_id);
      w.key("partIndex");
      w.string(p.part_index);
      w.key("md5");
      w.string(p.md5);
      w.key("size");
      w.number(p.size);
      w.key("id");
      w.string(p.id);
      w.key("receipts");
      w.number(p.receipts);
      w.end_object();
    }
    w.end_array();
    return reply(200, w.take());
  }
  if (req.path == "/__fake/file" && req.method == "POST") {
    const std::string name = req.has_param("name") ? req.get_param_value("name") : "";
    if (!valid_file_name(name))
      return reply(400, "{\"error\":\"a file needs a plain name\"}");
    // A missing, unreadable or overflowing number gives the fallback, and a large one is cut to
    // `most`. Parsing stops at the first non-digit, so "12x" counts as 12.
    const auto number = [&](const char* key, std::uint64_t fallback, std::uint64_t most) {
      const std::string text = req.has_param(key) ? req.get_param_value(key) : "";
      std::uint64_t n = 0;
      if (text.empty() ||
          std::from_chars(text.data(), text.data() + text.size(), n).ec != std::errc{})
        return fallback;
      return std::min(n, most);
    };
    State::HubFile file;
    file.bytes = body;
    // At least 1, because lap_file divides the size by it.
    file.pieces = std::max<std::uint64_t>(number("pieces", 1, 1000), 1);
    file.pause_ms = number("pauseMs", 0, 60'000);
    std::lock_guard lock(st.mutex);
    // A second upload under the same name replaces the first. A download already running keeps its
    // own copy.
    st.files[name] = std::move(file);
    return reply(200, "{\"ok\":true}");
  }
  if (req.path == "/__fake/ibt-parts" && req.method == "GET") {
    records::Writer w;
    w.begin_array();
    std::lock_guard lock(st.mutex);
    for (const auto& p : st.parts) {
      w.begin_object();
      w.key("md5");
      w.string(p.md5);
      w.key("sourceMd5");
      w.string(p.source_md5);
      w.key("partIndex");
      w.string(p.part_index);
      w.key("size");
      w.number(p.size);
      w.key("kept");
      // False means that only the digest and the size are remembered; asking for the bytes at
      // /__fake/ibt-part then gives a 404.
      w.boolean(p.bytes.has_value());
      w.end_object();
    }
    w.end_array();
    return reply(200, w.take());
  }
  if (req.path == "/__fake/ibt-part" && req.method == "GET") {
    const std::string md5 = req.has_param("md5") ? req.get_param_value("md5") : "";
    std::lock_guard lock(st.mutex);
    const auto it = std::ranges::find(st.parts, md5, &State::KeptPart::md5);
    // An unknown digest and one whose bytes were not kept get the same answer.
    if (it == st.parts.end() || !it->bytes)
      return reply(404, "{\"error\":\"no part with that digest is kept\"}");
    res.status = 200;
    res.set_content(*it->bytes, "application/octet-stream");
    return;
  }
  if (req.path == "/__fake/shutdown" && req.method == "POST") {
    // The answer is set first; stop then merely raises the flag, so this handler can still return
    // normally.
    reply(200, "{\"ok\":true}");
    stop();
    return;
  }
  if (req.path != "/__fake/sink")
    reply(404, "{\"error\":\"unknown control path\"}");
}

namespace {

using State = FakeServices::State;

// One request as the default replies see it.
struct Exchange {
  // References that are valid for the length of the handler call. A content provider runs later
  // and must not capture the Exchange itself.
  State& st;
  const httplib::Request& req;
  const Received& r;
  const std::string& body;
  httplib::Response& res;
  bool authorized = false; // a bearer token came with it

  void reply(int status, std::string text) const {
    res.status = status;
    res.set_content(std::move(text), "application/json");
  }
  // Takes the mutex, so it must not be called by code that already holds it; such code raises the
  // serial directly.
  std::uint64_t next_serial() const {
    std::lock_guard lock(st.mutex);
    return ++st.serial;
  }
};

// Accepts any non-empty address and password unless the refusal switch is set. Refusals travel as
// HTTP 200 with the business code in the envelope, so a client has to look there and not at the
// status.
void login(const Exchange& x) {
  const auto parsed = records::parse_value(x.body);
  const Value* email = parsed ? parsed->find("email") : nullptr;
  const Value* password = parsed ? parsed->find("password") : nullptr;
  if (email == nullptr || !email->is_string() || email->as_string().empty() ||
      password == nullptr || !password->is_string() || password->as_string().empty())
    return x.reply(200, envelope(false, 400, "缺少邮箱或密码", nullptr));
  // Copied out under the lock, so the reply is built without holding it.
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(x.st.mutex);
    refusal = x.st.login_refusal;
  }
  if (refusal)
    return x.reply(200, envelope(false, 10001, *refusal, nullptr));
  const std::uint64_t n = x.next_serial();
  // The token says it expires in an hour, but nothing here checks that; the "expireNext" switch is
  // what makes a session end.
  const std::string access = make_access_token(n, unix_now() + 3600);
  const std::string refresh = "rt-" + std::to_string(n);
  return x.reply(200, envelope(true, 0, "ok", [&](records::Writer& w) {
                   w.begin_object();
                   w.key("accessToken");
                   w.string(access);
                   w.key("refreshToken");
                   w.string(refresh);
                   w.key("user");
                   // The pointer leads into `parsed`, which is still alive, as the envelope calls
                   // this function before login returns.
                   write_user(w, email->as_string());
                   w.end_object();
                 }));
}

// Stores a client's telemetry record and answers it with ids filled in and each part marked as
// held by the hub or not. The record then goes to the catalogue, where the list requests can find
// it.
void create_telemetry(const Exchange& x) {
  if (!x.authorized)
    return x.reply(200, envelope(false, 401, "未授权", nullptr));
  auto parsed = records::parse_value(x.body);
  const Value* source = parsed ? parsed->find("sourceMd5") : nullptr;
  const Value* parts = parsed ? parsed->find("parts") : nullptr;
  if (source == nullptr || !source->is_string() || source->as_string().empty() ||
      (parts != nullptr && !parts->is_array()))
    return x.reply(200, envelope(false, 400, "遥测记录无效", nullptr));
  // The digest and the parts are copied out before the next step moves the parsed value away,
  // since `source` and `parts` point into it.
  const std::string source_md5 = source->as_string();
  records::Array list = parts != nullptr ? parts->as_array() : records::Array{};
  Value record = std::move(*parsed);
  std::unique_lock lock(x.st.mutex);
  // One record per source file: a second create answers the first record's id.
  auto [id, added] = x.st.telemetry_ids.try_emplace(source_md5);
  // Raised directly because the mutex is already held; next_serial would try to lock it a second
  // time.
  if (added)
    id->second = std::to_string(++x.st.serial);
  for (Value& part : list) {
    if (!part.is_object())
      continue;
    const Value* md5 = part.find("md5");
    // A part counts as uploaded when its digest is among the hub's parts, whether or not the bytes
    // themselves were kept.
    const bool held =
        md5 != nullptr && md5->is_string() &&
        std::ranges::find(x.st.parts, md5->as_string(), &State::KeptPart::md5) != x.st.parts.end();
    const Value* index = part.find("partIndex");
    // Made from the record's id and the part's number: record "7" and index 2 give "7-2", and a
    // part without an index gets "7-0".
    const std::string part_id =
        id->second + "-" + (index != nullptr ? records::to_compact(*index) : std::string("0"));
    part.as_object().set("partId", Value::string(part_id));
    part.as_object().set("telemetryId", Value::string(id->second));
    part.as_object().set("isUpload", Value::number(std::uint64_t{held ? 1u : 0u}));
  }
  record.as_object().set("telemetryId", Value::string(id->second));
  record.as_object().set("userId", Value::string("u-1"));
  record.as_object().set("parts", Value(std::move(list)));
  // The catalogue asks the hub's parts under its own lock: never called with x.st.mutex held.
  lock.unlock();
  x.st.telemetry.add_created(record);
  return x.reply(200, envelope(true, 0, "ok", [&](records::Writer& w) { w.value(record); }));
}

void logout(const Exchange& x) {
  return x.reply(200, envelope(true, 0, "ok", nullptr));
}

void error_codes(const Exchange& x) {
  return x.reply(200, envelope(true, 0, "ok", [](records::Writer& w) {
                   w.begin_array();
                   for (const auto& e : kErrorCodes) {
                     w.begin_object();
                     w.key("code");
                     w.number(static_cast<std::int64_t>(e.code));
                     w.key("desc");
                     w.string(e.desc);
                     w.key("enDesc");
                     w.string(e.en_desc);
                     w.end_object();
                   }
                   w.end_array();
                 }));
}

void followed_drivers(const Exchange& x) {
  if (!x.authorized)
    return x.reply(200, envelope(false, 401, "未授权", nullptr));
  // Falls back on a missing or unreadable number and on 0: page 0 would wrap below zero and size 0
  // would divide by zero. The cap of 1000 keeps the products below small.
  const auto number_of = [&](std::string_view key, std::uint64_t fallback) {
    const auto text = query_value(x.r, key);
    std::uint64_t n = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), n).ec != std::errc{} ||
        n == 0)
      return fallback;
    return std::min<std::uint64_t>(n, 1000);
  };
  const std::uint64_t page = number_of("pageNum", 1);
  const std::uint64_t size = number_of("pageSize", 10);
  const std::uint64_t total = kFollowedDrivers.size();
  return x.reply(200, envelope(true, 0, "ok", [&](records::Writer& w) {
                   w.begin_object();
                   w.key("list");
                   w.begin_array();
                   // The page's slice of the list: page 2 with size 2 starts at index 2 and yields
                   // the third driver. A page past the end gives an empty list with the totals
                   // unchanged.
                   for (std::uint64_t i = (page - 1) * size; i < total && i < page * size; ++i) {
                     w.begin_object();
                     w.key("userId");
                     w.string("d-" + std::to_string(i + 1));
                     w.key("nickName");
                     w.string(kFollowedDrivers[i]);
                     w.key("avatarUrl");
                     w.string("");
                     w.key("irId");
                     w.number(std::uint64_t{900000 + i});
                     w.end_object();
                   }
                   w.end_array();
                   w.key("pages");
                   // Rounded up: three drivers in pages of 2 make (3 + 2 - 1) / 2 = 2 pages.
                   w.number((total + size - 1) / size);
                   w.key("total");
                   w.number(total);
                   w.end_object();
                 }));
}

// Issues a new pair of tokens for any non-empty refresh token, unless the switch refuses it. A
// missing token is an HTTP 400, while a refused one comes as 200 with code 30020.
void refresh(const Exchange& x) {
  // Taken from the request and not from r.query, where the value under this key has been replaced
  // by its digest.
  const auto token = x.req.has_param("refresh_token") ? x.req.get_param_value("refresh_token") : "";
  if (token.empty())
    return x.reply(400, envelope(false, std::nullopt, "缺少 refresh_token", nullptr));
  bool refused = false;
  {
    std::lock_guard lock(x.st.mutex);
    refused = x.st.refresh_refused;
  }
  if (refused)
    return x.reply(200, envelope(false, 30020, "刷新凭证无效", nullptr));
  const std::uint64_t n = x.next_serial();
  const std::string access = make_access_token(n, unix_now() + 3600);
  const std::string refresh = "rt-" + std::to_string(n);
  return x.reply(200, envelope(true, std::nullopt, "ok", [&](records::Writer& w) {
                   w.begin_object();
                   w.key("accessToken");
                   w.string(access);
                   w.key("refreshToken");
                   w.string(refresh);
                   w.key("user");
                   write_user(w);
                   w.end_object();
                 }));
}

// Checks a lap part against the digest the client announced and remembers it once per digest.
// Repeating an upload is harmless: it gets the same key and adds no second entry.
void accept_lap_part(const Exchange& x) {
  if (!x.authorized)
    return x.reply(401, envelope(false, 401, "未授权", nullptr));
  // Compared with the digest taken over every byte that arrived, so damage on the way is caught
  // even in a body too long to keep.
  const auto md5 = query_value(x.r, "md5");
  if (!md5 || *md5 != x.r.body_md5)
    return x.reply(200, envelope(false, 40001, "md5 校验失败", nullptr));
  const std::string key = "ibt/" + *md5;
  // Only a body that arrived in full and was not cut at the kept bound is entered, so stored bytes
  // always belong to their digest.
  if (x.r.complete && x.body.size() == x.r.body_size) {
    std::lock_guard lock(x.st.mutex);
    if (std::ranges::find(x.st.parts, *md5, &State::KeptPart::md5) == x.st.parts.end()) {
      State::KeptPart kept;
      kept.md5 = *md5;
      kept.source_md5 = query_value(x.r, "sourceMd5").value_or("");
      kept.part_index = query_value(x.r, "partIndex").value_or("");
      kept.size = x.r.body_size;
      // Beyond the total bound the part is still listed and counts as held, but without its bytes.
      if (x.st.parts_bytes + x.body.size() <= kKeptPartsBytes) {
        x.st.parts_bytes += x.body.size();
        kept.bytes = x.body;
      }
      x.st.parts.push_back(std::move(kept));
    }
  }
  return x.reply(200, envelope(true, 0, "ok", [&](records::Writer& w) {
                   w.begin_object();
                   w.key("key");
                   w.string(key);
                   w.end_object();
                 }));
}

void lap_file(const Exchange& x) {
  if (!x.authorized)
    return x.reply(401, envelope(false, 401, "未授权", nullptr));
  const std::string name = x.req.has_param("file") ? x.req.get_param_value("file") : "";
  // A copy, so the lock is not held while the body goes out and a new upload under the same name
  // does not change this download.
  std::optional<State::HubFile> file;
  {
    std::lock_guard lock(x.st.mutex);
    if (auto it = x.st.files.find(name); it != x.st.files.end())
      file = it->second;
  }
  if (!file)
    return x.reply(404, envelope(false, 404, "文件不存在", nullptr));
  x.res.status = 200;
  // A sized x.body, so that the reader can report its progress.
  if (file->pieces <= 1 || file->bytes.size() < 2) {
    x.res.set_content(std::move(file->bytes), "application/octet-stream");
    return;
  }
  // A slow download: the body in pieces with a pause before each but the first (a stop ends
  // it at once, cut short).
  auto paced = std::make_shared<const State::HubFile>(std::move(*file));
  const std::size_t size = paced->bytes.size();
  // Rounded up so that the pieces cover the whole file: 10 bytes in 4 pieces give 3, 3, 3 and 1.
  // Rounding can also make fewer pieces than asked for: 10 bytes in 7 gives 5 pieces of 2.
  const std::size_t piece = (size + paced->pieces - 1) / paced->pieces;
  // The provider is called after this function has returned, so it holds the shared file and a
  // reference to the state, which outlives the request.
  x.res.set_content_provider(
      size, "application/octet-stream",
      [&st = x.st, paced, piece](std::size_t offset, std::size_t length, httplib::DataSink& out) {
        // Offset 0 is the first piece and goes out without a pause.
        if (offset > 0 && !st.pause(paced->pause_ms))
          return false;
        return out.write(paced->bytes.data() + offset, std::min(piece, length));
      });
  return;
}

void track_assets(const Exchange& x) {
  // The host the client asked for is put into the links, so they lead back to the same port.
  const std::string host = x.req.get_header_value("Host");
  return x.reply(200, track_catalogue("http://" + (host.empty() ? "localhost" : host)));
}

void track_layer(const Exchange& x) {
  x.res.status = 200;
  x.res.set_content(track_layer_svg(x.req.path.ends_with("/active.svg") ? "active" : "inactive"),
                    "image/svg+xml");
  return;
}

void accept_irm_part(const Exchange& x) {
  if (!x.authorized)
    return x.reply(401, envelope(false, std::nullopt, "未授权", nullptr));
  // Refused before anything is stored: the digest of a broken upload covers only part of the data,
  // and the full repeat would then be turned away as different content.
  if (!x.r.complete)
    return x.reply(400, envelope(false, std::nullopt, "分片不完整", nullptr));
  // A recording session's part is one upload however often it is sent: a repeat with the
  // same bytes gets the first one's answer, other bytes under the same key are refused.
  const std::string session_id = query_value(x.r, "sessionId").value_or("");
  const std::string part_index = query_value(x.r, "partIndex").value_or("");
  std::string id;
  {
    // Search and insertion share one lock, so two uploads of the same part at once cannot both be
    // entered as new.
    std::lock_guard lock(x.st.mutex);
    auto it = std::ranges::find_if(x.st.irm_parts, [&](const State::KeptIrmPart& p) {
      return p.session_id == session_id && p.part_index == part_index;
    });
    if (it != x.st.irm_parts.end() && it->md5 != x.r.body_md5)
      return x.reply(409, envelope(false, std::nullopt, "分片已存在且内容不同", nullptr));
    if (it != x.st.irm_parts.end()) {
      // Counts the repeat and hands out the first upload's id, so a client that lost the answer
      // gets the same one again.
      ++it->receipts;
      id = it->id;
    } else {
      id = "irm-" + std::to_string(++x.st.serial);
      // Only the digest and the size are kept, not the bytes.
      x.st.irm_parts.push_back({session_id, part_index, x.r.body_md5, x.r.body_size, id, 1});
    }
  }
  return x.reply(200, envelope(true, std::nullopt, "ok", [&](records::Writer& w) {
                   w.begin_object();
                   w.key("id");
                   w.string(id);
                   w.end_object();
                 }));
}

// Needs no token and looks at nothing but the length of the events array, which it reports back
// with status 202.
void analytics_events(const Exchange& x) {
  const auto parsed = records::parse_value(x.body);
  const Value* events = parsed ? parsed->find("events") : nullptr;
  if (events == nullptr || !events->is_array())
    return x.reply(400, envelope(false, std::nullopt, "invalid body", nullptr));
  const std::uint64_t accepted = events->as_array().size();
  return x.reply(202, envelope(true, std::nullopt, "ok", [&](records::Writer& w) {
                   w.begin_object();
                   w.key("accepted");
                   w.number(accepted);
                   w.end_object();
                 }));
}

void update_manifest(const Exchange& x) {
  std::optional<Release> release;
  {
    std::lock_guard lock(x.st.mutex);
    release = x.st.release;
  }
  if (!release) {
    x.res.status = 204; // no update offered
    return;
  }
  // Leads back to this service. The route for packages accepts any name below its path, so the
  // version in the file name is for the client alone.
  const std::string url = "http://" + x.req.get_header_value("Host") +
                          "/file/pc-client/package/gridlune-pc-" + release->version + ".tar.gz";
  records::Writer w;
  // Writes its keys into whichever object is open: the manifest itself, or the entry for one
  // platform.
  const auto package = [&] {
    w.key("url");
    w.string(url);
    w.key("signature");
    w.string(release->signature);
  };
  w.begin_object();
  w.key("version");
  w.string(release->version);
  w.key("notes");
  w.string(release->notes);
  if (!release->pub_date.empty()) {
    w.key("pub_date");
    w.string(release->pub_date);
  }
  if (release->platforms) {
    w.key("platforms");
    w.begin_object();
    // The key is built from what the client asked for, so target "linux" and arch "x86_64" give
    // "linux-x86_64" and the client finds its own platform.
    w.key(query_value(x.r, "target").value_or("") + "-" + query_value(x.r, "arch").value_or(""));
    w.begin_object();
    package();
    w.end_object();
    w.end_object();
  } else {
    package();
  }
  w.end_object();
  return x.reply(200, w.take());
}

// Serves the package of the current release whatever file name the path carries.
void update_package(const Exchange& x) {
  std::optional<Release> release;
  {
    std::lock_guard lock(x.st.mutex);
    release = x.st.release;
  }
  if (!release)
    return x.reply(404, envelope(false, 404, "not found", nullptr));
  x.res.status = 200;
  x.res.set_content(release->package, "application/octet-stream");
  return;
}

// A default reply: the service, the method and the path it answers (a path ending in "/" takes
// every path below it).
struct Route {
  Service service;
  std::string_view method;
  std::string_view path;
  void (*answer)(const Exchange&);

  // An exact path must match in full, so "/login" does not take "/login/refresh";
  // "/file/pc-client/package/" takes any name below it.
  bool matches(Service s, std::string_view m, std::string_view p) const {
    return s == service && m == method && (path.ends_with('/') ? p.starts_with(path) : p == path);
  }
};

constexpr std::array kRoutes{
    Route{Service::Api, "POST", "/login", login},
    Route{Service::Api, "POST", "/telemetry", create_telemetry},
    Route{Service::Api, "POST", "/login/logout", logout},
    Route{Service::Api, "GET", "/common/error-codes", error_codes},
    Route{Service::Api, "GET", "/user/follow/page", followed_drivers},
    Route{Service::Api, "POST", "/login/refresh", refresh},
    Route{Service::Hub, "POST", "/file/ibt", accept_lap_part},
    Route{Service::Hub, "GET", "/file/ibt", lap_file},
    Route{Service::Hub, "GET", "/data/track/assets", track_assets},
    Route{Service::Hub, "GET", "/data/track/403/active.svg", track_layer},
    Route{Service::Hub, "GET", "/data/track/403/inactive.svg", track_layer},
    Route{Service::Hub, "POST", "/file/irm/part", accept_irm_part},
    Route{Service::Hub, "POST", "/analytics/events", analytics_events},
    Route{Service::Hub, "GET", "/file/pc-client/manifest", update_manifest},
    Route{Service::Hub, "GET", "/file/pc-client/package/", update_package},
};

} // namespace

void FakeServices::default_reply(Service service, const httplib::Request& req, const Received& r,
                                 const std::string& body, httplib::Response& res) {
  State& st = *state_;
  // "Bearer " is 7 characters long, so at least one more is needed. The token is neither compared
  // with those issued nor checked for expiry.
  const auto bearer = header_value(req, "Authorization");
  const Exchange x{st,   req, r,
                   body, res, bearer && bearer->starts_with("Bearer ") && bearer->size() > 7};
  const bool api = service == Service::Api;
  // A session request with a token meets the expired-once switch.
  if (api && x.authorized && !req.path.starts_with("/login") && req.path != "/common/error-codes") {
    std::optional<std::int64_t> expired;
    {
      std::lock_guard lock(st.mutex);
      // Reads and clears the switch in one step under the lock, so of two requests arriving
      // together just one is told that its session has ended.
      expired.swap(st.expire_next);
    }
    if (expired)
      return x.reply(200, envelope(false, static_cast<int>(*expired), "登录已过期", nullptr));
  }
  // The first route that matches answers, and the search ends there.
  for (const Route& route : kRoutes)
    if (route.matches(service, req.method, req.path))
      return route.answer(x);
  if (api) {
    // Whether the hub holds a part of that digest, asked while a created record is written.
    const auto held = [&st](std::string_view md5) {
      // Runs while the catalogue writes its answer, so the call to answer below must be made
      // without holding this mutex, which cannot be locked twice by one thread.
      std::lock_guard lock(st.mutex);
      return std::ranges::find(st.parts, md5, &State::KeptPart::md5) != st.parts.end();
    };
    // An empty result means that the catalogue does not know the path either, and the request
    // falls through to the 404.
    if (auto c = st.telemetry.answer(req.method, req.path, r.query, x.authorized, held))
      return x.reply(c->status, std::move(c->body));
  }
  x.reply(404, envelope(false, 404, "not found", nullptr));
}

} // namespace gridlune::fake_services

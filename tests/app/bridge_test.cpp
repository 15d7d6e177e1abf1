/*
 * Drives a running Bridge over real loopback HTTP and compares statuses, headers, bodies and event
 * lines with exact expected texts. For most tests the fixture builds an application context, fake
 * commands and a headless shell, starts the bridge on a free port and issues one token for the
 * main window and one for inspect. A request then passes from the test's HTTP call through the
 * bridge's checks to a fake command, an installed facility or a test upstream, and the answer
 * comes back as JSON, as binary batch frames or on the event stream. Held commands and the
 * dripping upstream wait on a condition variable until the test releases them, so a test can look
 * at the bridge while work is still open. Whatever is held has to be released before its threads
 * are joined.
 */
#include "gridlune/app/bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gridlune/app/batch.hpp"
#include "gridlune/app/facilities.hpp"
#include "gridlune/app/headless_shell.hpp"
#include "gridlune/app/test_hooks.hpp"
#include "gridlune/app/url.hpp"
#include "gridlune/platform/http_client.hpp"
#include "gridlune/platform/loopback_http_server.hpp"
#include "gridlune/platform/loopback_socket.hpp"
#include "gridlune/records/writer.hpp"
#include "gridlune/testkit/http_exchange.hpp"
#include "src/platform_upstream.hpp"

namespace gridlune::app {
namespace {

using namespace std::chrono_literals;
using platform::HttpServerReply;
using platform::HttpServerRequest;
using testkit::http_call;
using testkit::HttpHeaderList;

// Four bytes with no terminating zero, so sizeof gives 4; the range test expects exactly that as
// Content-Length.
constexpr std::uint8_t kPage[] = {'<', 'h', '1', '>'};
// The whole interface of these tests is one page. Requests for "/" and "/analysis" are both
// expected to get it.
const AssetEntry kEntries[] = {{"/index.html", kPage, sizeof kPage}};

// Commands of the test: echo, fail, a command held until the test lets it go, and one that
// loses its reply handle.
class FakeCommands final : public CommandInvoker {
public:
  // A held command still waiting is let go and answered before the commands go away.
  ~FakeCommands() override {
    // Must come before the joins: a held thread sleeps until released_ is set, so joining first
    // would hang. The joins also have to finish here, because the threads use mutex_ and cv_,
    // which are destroyed after this body.
    release();
    for (auto& t : held_)
      t.join();
  }

  // Returns true once the command is taken on, even if its reply comes later from another thread,
  // and false for an unknown name, which the bridge turns into "Command get_confi not found". A
  // reply is text for "ok", or an unexpected string for "err".
  bool invoke(InvokeCall call, InvokeReply reply) override {
    if (call.command == "echo") {
      records::Writer w;
      w.begin_object();
      w.key("window");
      w.string(call.window);
      w.end_object();
      std::string text = w.take();
      // Drops the closing brace so that the arguments can be spliced in as raw text:
      // {"window":"main"} becomes {"window":"main","args":{"a":1}}. Writing them through a parser
      // could change their spacing, and one test expects [1, 2,3] back as it was sent.
      text.pop_back();
      reply(text + ",\"args\":" + call.args + "}");
      return true;
    }
    if (call.command == "buffers") { // the byte buffers it was handed: key, size and sum
      std::string text = "[";
      for (const auto& b : call.buffers) {
        std::uint64_t sum = 0;
        // Read as unsigned, so a byte of 0xFF adds 255 to the sum and not -1.
        for (const std::uint8_t byte : b.bytes)
          sum += byte;
        // The text is just "[" before the first entry, so a comma goes in from the second entry
        // on. Two buffers give [["bytes",300000,N],["more",0,0]].
        text += (text.size() > 1 ? "," : "") + std::string("[\"") + b.key + "\"," +
                std::to_string(b.bytes.size()) + "," + std::to_string(sum) + "]";
      }
      reply(text + "]");
      return true;
    }
    if (call.command == "fail") {
      // The error text is not plain ASCII, so the tests also see that such text reaches the page
      // unescaped.
      reply(std::unexpected(std::string("IBT 服务未初始化")));
      return true;
    }
    if (call.command == "held") {
      // The same mutex covers held_ and released_. A new thread may start while emplace_back is
      // still running; it then blocks on this lock until the vector is consistent again.
      std::lock_guard lock(mutex_);
      // The reply handle is captured by copy, since the thread outlives this call. Once released_
      // is set it stays set, so a command held after that is answered without waiting.
      held_.emplace_back([this, reply] {
        std::unique_lock held_lock(mutex_);
        cv_.wait(held_lock, [&] { return released_; });
        // The reply is sent without the mutex, so whatever the bridge does in it cannot block
        // another held call or release().
        held_lock.unlock();
        reply(std::string("\"released\""));
      });
      return true;
    }
    // Destroying the last handle is what tells the bridge that no answer will come; the caller
    // then gets "the command ended without an answer".
    if (call.command == "lost")
      return true; // the handle goes out of scope unanswered
    return false;
  }
  // May be called repeatedly: a test, TearDown and the destructor can all do so for the same
  // object.
  void release() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex, so a thread that has just found the flag false cannot miss the
      // notification before it goes to sleep.
      released_ = true;
    }
    cv_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::thread> held_;
};

// A service on the loopback interface that the HTTP facility may or may not reach.
class Upstream {
public:
  // The handler keeps a pointer to this object, so it must stay where it was built. If the server
  // does not start, server_ stays empty and port() gives 0.
  Upstream() {
    auto started = platform::start_loopback_http_server(
        {}, [this](const HttpServerRequest& req) { return serve(req); });
    if (started)
      server_ = std::move(*started);
  }
  // Stops the server while hits_ still exists. Members are destroyed in reverse order, so hits_
  // would be gone before server_, and the handler writes to it.
  ~Upstream() {
    if (server_)
      server_->stop();
  }
  int port() const { return server_ ? server_->port() : 0; }
  int hits() const { return hits_; }

private:
  HttpServerReply serve(const HttpServerRequest& req) {
    // Counted before the path is looked at, so redirects and 404 answers count as well. The
    // redirect tests rely on this to tell how many requests really went out.
    ++hits_;
    // The target goes out exactly as given, absolute or relative; following it is left to the
    // client under test.
    const auto redirect = [](std::string to) {
      HttpServerReply r;
      r.status = 302;
      r.set_header("Location", std::move(to));
      return r;
    };
    if (req.path == "/ok") {
      // Without a leading "q=" the text is just "hello ". With q=1 it is "hello 1", which shows
      // that the query survived the trip.
      const std::string q = req.query.starts_with("q=") ? req.query.substr(2) : "";
      auto r = HttpServerReply::text(200, "hello " + q, "text/plain");
      // Hands the Authorization header back under another name, so the test can see in the reply
      // what the facility sent.
      r.set_header("X-Seen-Auth", std::string(req.header("Authorization")));
      return r;
    }
    // 3 << 20 is 3,145,728 bytes, enough to show that a body much larger than one read comes
    // through whole.
    if (req.path == "/big")
      return HttpServerReply::text(200, std::string(3 << 20, 'z'), "application/octet-stream");
    if (req.path == "/echo") {
      // What arrived, byte for byte: the target's query and one header.
      auto r = HttpServerReply::text(200, req.query, "text/plain");
      r.set_header("X-Seen-Probe", std::string(req.header("X-Probe")));
      return r;
    }
    // Reaches this same server by number instead of by name. The allow list names localhost, so
    // the facility has to refuse this second step.
    if (req.path == "/to-numeric")
      return redirect("http://127.0.0.1:" + std::to_string(port()) + "/ok");
    // A target without scheme or host, which has to be resolved against the address just asked. It
    // stays on localhost and is therefore allowed.
    if (req.path == "/to-relative")
      return redirect("/ok?q=again");
    // Points to itself, so a client ends the chain only through its own redirect limit.
    if (req.path == "/loop")
      return redirect("/loop");
    return HttpServerReply::text(404, "", "");
  }

  std::unique_ptr<platform::LoopbackHttpServer> server_;
  // Atomic because the handler counts while the test thread reads.
  std::atomic<int> hits_{0};
};

// A service that sends the head of its reply (the body's length announced, as a file is sent)
// and the first piece of the body at once, the rest only once the test lets it go (or after a
// long while); at /stall it never sends the rest.
class DrippingUpstream {
public:
  // The thread starts in the constructor's body, after the initialisation of every member. In an
  // initialiser list it could run before mutex_, cv_ and the flags, which are declared after
  // thread_, exist.
  DrippingUpstream() {
    if (auto listener = platform::LoopbackListener::listen(0))
      listener_ = std::move(*listener);
    thread_ = std::thread([this] { serve(); });
  }
  // The release wakes a reply that is waiting in serve(), and done_ then ends its loop. Without
  // the release, the join could wait out the long time limit on a held reply.
  ~DrippingUpstream() {
    release();
    done_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return listener_.port(); }
  // Lets the reply go on; true when it had already ended.
  bool release() {
    // Read before the flag is set, because serve() may finish the reply at once afterwards. The
    // value therefore tells whether the reply had ended without being let go by this call.
    const bool ended = ended_;
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    return ended;
  }
  bool ended() const { return ended_; }

private:
  void serve() {
    std::array<char, 4096> piece{};
    while (!done_) {
      // The short wait makes the loop look at done_ again about ten times a second while no client
      // comes, which bounds how long the destructor's join takes.
      auto accepted = listener_.accept(100ms);
      if (!accepted || !*accepted)
        continue;
      platform::LoopbackSocket socket = std::move(**accepted);
      std::string head;
      // Collects until the blank line that ends a request's head, since the head may come in
      // several reads. If a read fails or times out, the reply is sent on whatever has arrived.
      while (head.find("\r\n\r\n") == std::string::npos) {
        auto n = socket.read_some(piece, 5s);
        if (!n)
          break;
        head.append(piece.data(), *n);
      }
      (void)socket.write_all("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Length: 10\r\nConnection: close\r\n\r\nfirst;",
                             5s);
      {
        // At this point "first;" has gone out, 6 of the 10 bytes announced, so the client knows
        // that 4 are missing. The time limit keeps a test that never releases from hanging here.
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 20s, [&] { return released_; });
      }
      // The socket goes out of scope with 4 announced bytes unsent, and ended_ stays false, which
      // the stop test checks.
      if (head.starts_with("GET /stall"))
        continue;
      // Set before the last bytes are written, so a client that has already received "rest" cannot
      // still find ended() false.
      ended_ = true;
      (void)socket.write_all("rest", 5s);
      (void)socket.read_some(piece, 1s); // until the client has it and closes
    }
  }

  platform::LoopbackListener listener_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<bool> ended_{false};
};

// One bridge per test, with its own port, tokens and upstreams. Tests change state freely, such as
// revoking a token or stopping the bridge, without affecting one another.
class BridgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    context_ = build_app_context(InterfaceAssets(kEntries, false), BuildKind::Test);
    // The loopback service of this test stands for an allowed host.
    context_.permissions.command_scopes[1].allow = {
        "http://localhost:" + std::to_string(upstream_.port()) + "/*",
        "http://localhost:" + std::to_string(drip_.port()) + "/*"};
    upstream_client_ = make_platform_upstream();
    BridgeOptions options;
    // Port 0 lets the system choose a free one, so tests running side by side do not collide;
    // host() reads back the port in use.
    options.port = 0;
    // The times are cut so that tests need not wait long: a heartbeat comes within a fraction of a
    // second, and a held command is soon answered as pending.
    options.heartbeat = 200ms;
    options.defer_after = 100ms;
    // The 64 is the number of queued events the flood test expects to find.
    options.queue_limits = {64, 1 << 20};
    bridge_ = std::make_unique<Bridge>(context_, commands_, *upstream_client_, options);
    // Facilities and test endpoints are added before start(), so they are in place when the first
    // request comes.
    install_facilities(*bridge_, shell_);
    install_test_hooks(*bridge_);
    ASSERT_TRUE(bridge_->start());
    // A token stands for its window: the bridge takes the caller's label from it and not from the
    // request. Issuing a label again makes the earlier token invalid.
    main_ = bridge_->windows().issue("main");
    inspect_ = bridge_->windows().issue("inspect");
  }
  // Held commands and upstream replies are let go first, so stop() does not have to wait for them.
  // A test may have stopped the bridge already, so stop() has to allow a second call.
  void TearDown() override {
    commands_.release();
    drip_.release();
    bridge_->stop();
  }

  // The Host value of the page's own address. It contains the port, which is known only after
  // start().
  std::string host() const { return "127.0.0.1:" + std::to_string(bridge_->port()); }

  std::optional<testkit::HttpReply> get(std::string_view path, const HttpHeaderList& headers = {},
                                        const testkit::BodyPieces& on_body = nullptr) const {
    return http_call(bridge_->port(), "GET", path, headers, {}, on_body);
  }
  std::optional<testkit::HttpReply> post(std::string_view path, HttpHeaderList headers,
                                         std::string_view body, std::string content_type) const {
    // The headers are taken by value, so this addition does not reach the caller's list.
    headers.emplace_back("Content-Type", std::move(content_type));
    return http_call(bridge_->port(), "POST", path, headers, body);
  }

  // POST /__gl/invoke from `token`'s window; the reply body.
  std::string invoke(const std::string& token, const std::string& body) {
    // The status is dropped, so tests that need it call post() directly. A failed exchange yields
    // a text that no expected reply equals, and the comparison then fails with a readable message.
    auto res = post("/__gl/invoke", {{"X-GL-Token", token}}, body, "application/json");
    return res ? res->body : "no response";
  }

  // Declared first so that both upstreams are listening when SetUp writes their ports into the
  // allow list.
  Upstream upstream_;
  DrippingUpstream drip_;
  AppContext context_;
  FakeCommands commands_;
  HeadlessShell shell_;
  std::unique_ptr<UpstreamClient> upstream_client_;
  // Declared after everything it was given references to, so it is destroyed before the commands,
  // the shell and the upstream client.
  std::unique_ptr<Bridge> bridge_;
  std::string main_, inspect_;
};

// Crosses Host, Origin and token. A missing Origin is accepted, but one that is sent has to name
// this server by number or by localhost with the right port, and "null" does not count.
TEST_F(BridgeTest, RefusesForeignHostsOriginsAndTokens) {
  const std::string own = host();
  const std::string port = std::to_string(bridge_->port());
  // The short token is the first 32 of 64 characters, so matching a prefix is not enough. An
  // unknown endpoint gives 404 with a token and 403 without, so a caller lacking one cannot find
  // out which endpoints exist.
  const struct {
    const char* name;
    std::string host;
    std::string origin; // empty: no Origin header
    std::string token;
    std::string path;
    int status;
  } cases[] = {
      {"own page", own, "", "", "/", 200},
      {"localhost name", "localhost:" + port, "", "", "/", 200},
      {"foreign host, page", "evil.example", "", "", "/", 403},
      {"rebound name", "evil.example:" + port, "", "", "/", 403},
      {"other port", "127.0.0.1:1", "", main_, "/__gl/invoke", 403},
      {"no token", own, "", "", "/__gl/invoke", 403},
      {"wrong token", own, "", std::string(64, 'a'), "/__gl/invoke", 403},
      {"short token", own, "", main_.substr(0, 32), "/__gl/invoke", 403},
      {"foreign origin", own, "http://evil.example", main_, "/__gl/invoke", 403},
      {"other local origin", own, "http://127.0.0.1:1", main_, "/__gl/invoke", 403},
      {"null origin", own, "null", main_, "/__gl/invoke", 403},
      {"own origin", own, "http://" + own, main_, "/__gl/invoke", 200},
      {"own origin by name", own, "http://localhost:" + port, main_, "/__gl/invoke", 200},
      {"no origin", own, "", main_, "/__gl/invoke", 200},
      {"unknown endpoint", own, "", main_, "/__gl/nope", 404},
      {"unknown endpoint without token", own, "", "", "/__gl/nope", 403},
  };
  for (const auto& c : cases) {
    HttpHeaderList headers{{"Host", c.host}};
    if (!c.origin.empty())
      headers.emplace_back("Origin", c.origin);
    if (!c.token.empty())
      headers.emplace_back("X-GL-Token", c.token);
    // The calls go out as text/plain, and rows with a good token still expect 200: acceptance
    // rests on host, origin and token, not on the content type.
    auto res = c.path == "/" ? get(c.path, headers)
                             : post(c.path, headers, R"({"cmd":"echo"})", "text/plain");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    // A refusal carries no text, so the caller does not learn which of the checks it failed.
    if (c.status == 403) {
      EXPECT_EQ(res->body, "") << c.name;
    }
  }
  // A revoked token stops working at once.
  bridge_->windows().revoke("inspect");
  EXPECT_EQ(post("/__gl/invoke", {{"X-GL-Token", inspect_}}, "{}", "text/plain")->status, 403);
}

// Compares whole reply texts, because the page sees these strings as they are.
TEST_F(BridgeTest, InvokesCommandsAndFacilitiesWithTheShellsTexts) {
  // The refusals differ on purpose. A plain unknown command is "not found", a facility command
  // without a grant is "not allowed by ACL", and a granted one whose facility is absent is "plugin
  // updater not found". Missing or null arguments become {}, while an array makes the request
  // invalid.
  const struct {
    const char* name;
    // Points to a token of the fixture, so the row chooses which window is calling.
    const std::string* token;
    const char* body;
    const char* reply;
  } cases[] = {
      {"own command", &main_, R"({"cmd":"echo","args":{"a":1}})",
       R"({"ok":{"window":"main","args":{"a":1}}})"},
      {"no args", &main_, R"({"cmd":"echo"})", R"({"ok":{"window":"main","args":{}}})"},
      {"window from the token", &inspect_, R"({"cmd":"echo","args":{"window":"main"}})",
       R"({"ok":{"window":"inspect","args":{"window":"main"}}})"},
      {"command error", &main_, R"({"cmd":"fail"})", R"({"err":"IBT 服务未初始化"})"},
      {"unknown command", &main_, R"({"cmd":"get_confi"})",
       R"({"err":"Command get_confi not found"})"},
      {"lost reply", &main_, R"({"cmd":"lost"})",
       R"({"err":"the command ended without an answer"})"},
      {"facility", &main_, R"({"cmd":"plugin:app|version"})", R"({"ok":"1.0.1"})"},
      {"inspect refused", &inspect_, R"({"cmd":"plugin:app|version"})",
       R"({"err":"Command plugin:app|version not allowed by ACL"})"},
      {"never granted", &main_, R"({"cmd":"plugin:window|hide"})",
       R"({"err":"Command plugin:window|hide not allowed by ACL"})"},
      {"granted, no facility", &main_, R"({"cmd":"plugin:updater|check"})",
       R"({"err":"plugin updater not found"})"},
      {"granted, unknown to the facility", &main_, R"({"cmd":"plugin:app|name2"})",
       R"({"err":"Command plugin:app|name2 not allowed by ACL"})"},
      {"opener refuses file", &main_,
       R"({"cmd":"plugin:opener|open_url","args":{"url":"file:///etc/passwd"}})",
       R"({"err":"Not allowed to open url file:///etc/passwd"})"},
      {"bad request", &main_, R"({"command":"echo"})", R"({"err":"invalid invoke request"})"},
      {"args not an object", &main_, R"({"cmd":"echo","args":[1]})",
       R"({"err":"invalid invoke request"})"},
      {"args null", &main_, R"({"cmd":"echo","args":null})",
       R"({"ok":{"window":"main","args":{}}})"},
      {"args kept as sent", &main_, R"({"args": {"bytes":[1, 2,3]} ,"cmd":"echo"})",
       R"({"ok":{"window":"main","args":{"bytes":[1, 2,3]}}})"},
      {"not json", &main_, "echo", R"({"err":"invalid invoke request"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invoke(*c.token, c.body), c.reply) << c.name;
}

// A page's replies travel over loopback: compressing them (the HTTP library would, at its slowest
// setting, for a client that accepts it) costs far more time than it saves, with series of
// hundreds of kilobytes per call. Replies go out as they are, whatever the page accepts.
TEST_F(BridgeTest, RepliesAreNotCompressedForThePage) {
  // Gives about 178,000 characters of repeating digits, which is long and regular enough for a
  // compressing server to take on.
  std::string numbers;
  for (int i = 0; i < 50000; ++i)
    numbers += (i ? "," : "") + std::to_string(i % 256);
  const std::string body = R"({"cmd":"echo","args":{"bytes":[)" + numbers + "]}}";
  for (const char* accepted : {"br", "gzip, deflate, br, zstd", "gzip"}) {
    auto res = post("/__gl/invoke", {{"X-GL-Token", main_}, {"Accept-Encoding", accepted}}, body,
                    "application/json");
    ASSERT_TRUE(res) << accepted;
    EXPECT_EQ(res->header_count("Content-Encoding"), 0u)
        << accepted << ": " << res->header("Content-Encoding");
    EXPECT_EQ(res->body, R"({"ok":{"window":"main","args":{"bytes":[)" + numbers + "]}}}")
        << accepted;
    // "application/json" is 16 characters, so a charset after it does not fail the comparison.
    EXPECT_EQ(res->header("Content-Type").substr(0, 16), "application/json");
  }
}

TEST_F(BridgeTest, ALateAnswerComesOnTheEventStream) {
  std::mutex mutex;
  std::condition_variable cv;
  std::string received;
  std::atomic<bool> stop{false};
  // The stream has no end of its own, so this get() stays in its thread until the callback returns
  // false. The callback runs when data arrives, not at the moment stop changes.
  std::thread reader([&] {
    get("/__gl/events", {{"X-GL-Token", main_}}, [&](std::string_view piece) {
      std::lock_guard lock(mutex);
      received.append(piece);
      cv.notify_all();
      return !stop.load();
    });
  });
  // Held past the deferral time: the call's own answer only says it is pending.
  const std::string pending = invoke(main_, R"({"cmd":"held"})");
  // {"pending":" is 12 characters. An immediate answer would begin with {"ok": or {"err": and fail
  // here.
  ASSERT_EQ(pending.substr(0, 12), R"({"pending":")") << pending;
  // Cuts off the 12 characters in front and the closing quote and brace: a reply of 16 characters
  // leaves 16 - 14 = 2 for the id. The same id marks the later line on the stream.
  const std::string id = pending.substr(12, pending.size() - 14);
  // Released only after the pending answer is in hand, so the command cannot finish early and be
  // answered directly.
  commands_.release();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] {
    return received.find(R"({"reply":")" + id +
                         R"(","ok":"released"})"
                         "\n") != std::string::npos;
  })) << received;
  // The reader's callback takes this mutex, so joining the thread with the lock still held would
  // deadlock.
  lock.unlock();
  // The inspect window's stream never sees main's answers.
  EXPECT_EQ(bridge_->events().stats("inspect").replies, 0u);
  stop = true;
  // The main window does not listen to this event, so this line alone puts nothing on its stream;
  // the reply pushed next is what gets the callback called.
  bridge_->events().emit("nothing", "1");
  bridge_->events().push_reply("main", "{}\n"); // wakes the reader
  reader.join();
}

TEST_F(BridgeTest, ASlowCommandDoesNotHoldUpOthers) {
  // The launch policy matters: invoke() blocks, and a deferred task would start only at get(),
  // after the calls that are meant to run beside it.
  auto held = std::async(std::launch::async, [&] { return invoke(main_, R"({"cmd":"held"})"); });
  // The held call is waiting; others are answered meanwhile.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(invoke(main_, R"({"cmd":"plugin:app|name"})"), R"({"ok":"gridlune-pc"})");
  // Still unanswered, the held call's request has been let go as pending.
  EXPECT_EQ(held.get().substr(0, 12), R"({"pending":")");
  commands_.release();
}

// The frames of a batch answer (index, error flag, JSON text, packed element counts), as far as
// whole frames have arrived.
struct BatchAnswer {
  // Position of the call in the request's "calls" array. Answers come in the order they are
  // finished, so this is the link back to the call.
  std::uint32_t index;
  bool error;
  std::string json;
  // One element count for each array taken out of the JSON text; empty when the call did not ask
  // for packing.
  std::vector<std::uint32_t> packed;
};
// A frame starts with a four-byte length of what follows it. From the frame's start, the index is
// at 4, the error flag at 8, the text length at 12 and the number of packed entries at 16. The
// entries begin at 20, eight bytes each, and the text follows them: with two entries it starts at
// 36.
std::vector<BatchAnswer> batch_answers(std::string_view s) {
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Least significant byte first, so the loop runs from byte 3 down to 0: 28 00 00 00 gives 40.
    // The cast to unsigned char keeps bytes above 7F from being sign-extended into the upper bits.
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
  };
  std::vector<BatchAnswer> out;
  std::size_t at = 0;
  // The first condition has to hold before the length may be read; the second asks for the whole
  // frame. An incomplete tail is left alone, so callers can append the next piece and parse from
  // the start again.
  while (at + 4 <= s.size() && at + 4 + u32(at) <= s.size()) {
    BatchAnswer a{u32(at + 4), s[at + 8] != 0, {}, {}};
    const std::uint32_t json = u32(at + 12);
    const std::uint32_t count = u32(at + 16);
    std::size_t p = at + 20;
    // Reads the second half of each eight-byte entry and leaves p at the first character of the
    // text.
    for (std::uint32_t i = 0; i < count; ++i, p += 8)
      a.packed.push_back(u32(p + 4));
    a.json = std::string(s.substr(p, json));
    // Moves on by the announced length, so anything in the frame behind the text is skipped.
    at += 4 + u32(at);
    out.push_back(std::move(a));
  }
  return out;
}

// A binary batch body: the JSON text with its placeholders, then the buffers.
std::string binary_batch(std::string_view json, const std::vector<std::string>& buffers) {
  std::string body;
  const auto u32 = [&](std::size_t v) {
    // Writes the low byte first, as the reader above expects: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
      body += static_cast<char>((v >> (8 * i)) & 0xFFu);
  };
  u32(json.size());
  body += json;
  for (const auto& b : buffers) {
    u32(b.size());
    body += b;
  }
  return body;
}

// Seven calls in one request, the first of them held, show that a slow command does not keep back
// the answers behind it.
TEST_F(BridgeTest, ABatchAnswersEachCallAsItsAnswerComes) {
  std::string numbers;
  // The same 40 numbers, 0 to 234, go to two calls, one with "packed" and one without, so the two
  // forms of the answer can be compared.
  for (int i = 0; i < 40; ++i)
    numbers += (i ? "," : "") + std::to_string(i * 6);
  const std::string body = R"({"calls":[{"cmd":"held"},{"cmd":"echo","args":{"b":[)" + numbers +
                           R"(]},"packed":true},{"cmd":"echo","args":{"b":[)" + numbers +
                           R"(]}},{"cmd":"fail"},{"cmd":"get_confi"},{"cmd":"plugin:app|version"},)"
                           R"({"cmd":"plugin:window|hide"}]})";
  std::string received;
  bool released = false;
  auto res = http_call(bridge_->port(), "POST", "/__gl/batch",
                       {{"X-GL-Token", main_}, {"Content-Type", "application/json"}}, body,
                       [&](std::string_view piece) {
                         // Pieces need not end where a frame ends, so they are collected and the
                         // whole text is parsed each time.
                         received.append(piece);
                         // Every other answer arrives while the held command still waits.
                         if (!released && batch_answers(received).size() == 6) {
                           // The held call cannot answer before this point, so the count stops at
                           // exactly 6 and the comparison is sure to be met. The flag limits the
                           // release to one.
                           released = true;
                           commands_.release();
                         }
                         return true;
                       });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Complete means that the reply was ended properly; the stop test sees the opposite.
  EXPECT_TRUE(res->complete);
  EXPECT_EQ(res->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res->header_count("Content-Encoding"), 0u);
  const auto answers = batch_answers(received);
  ASSERT_EQ(answers.size(), 7u) << received.size();
  EXPECT_EQ(answers.back().index, 0u);
  EXPECT_EQ(answers.back().json, R"("released")");
  std::map<std::uint32_t, BatchAnswer> by_index;
  // emplace keeps the first entry for an index. With 7 answers and 7 keys, no call was answered
  // twice and none was left out.
  for (const auto& a : answers)
    by_index.emplace(a.index, a);
  ASSERT_EQ(by_index.size(), 7u);
  // The packed array has left the text: a placeholder stands where it was, and the frame's list
  // gives its 40 elements. The unpacked call has the numbers in place and an empty list.
  EXPECT_EQ(by_index[1].json, R"({"window":"main","args":{"b":{"\u0000":0}}})");
  EXPECT_EQ(by_index[1].packed, std::vector<std::uint32_t>{40});
  EXPECT_EQ(by_index[2].json, R"({"window":"main","args":{"b":[)" + numbers + "]}}");
  EXPECT_TRUE(by_index[2].packed.empty());
  const struct {
    std::uint32_t index;
    bool error;
    const char* json;
  } texts[] = {
      {3, true, R"("IBT 服务未初始化")"},
      {4, true, R"("Command get_confi not found")"},
      {5, false, R"("1.0.1")"},
      {6, true, R"("Command plugin:window|hide not allowed by ACL")"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(by_index[t.index].error, t.error) << t.index;
    EXPECT_EQ(by_index[t.index].json, t.json) << t.index;
  }
}

// A batch must not be a way round the checks of a single call. A command the window may not use is
// refused inside its own frame, while a bad host, origin or token refuses the whole request.
TEST_F(BridgeTest, ABatchIsHeldToTheSameChecksAsOneCall) {
  const std::string own = host();
  const std::string one = R"({"calls":[{"cmd":"plugin:app|version"}]})";
  // The window's permissions come from the token, as for a single call.
  auto inspect = post("/__gl/batch", {{"X-GL-Token", inspect_}}, one, "application/json");
  ASSERT_TRUE(inspect);
  const auto refused = batch_answers(inspect->body);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].error);
  EXPECT_EQ(refused[0].json, R"("Command plugin:app|version not allowed by ACL")");
  // Failed access checks give 403 with no text. A caller that passed them but sent no usable batch
  // gets 400 and a reason; an empty list of calls counts as unusable.
  const struct {
    const char* name;
    HttpHeaderList headers;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"no token", {}, one, 403, ""},
      {"wrong token", {{"X-GL-Token", std::string(64, 'a')}}, one, 403, ""},
      {"foreign origin", {{"X-GL-Token", main_}, {"Origin", "http://evil.example"}}, one, 403, ""},
      {"foreign host",
       {{"X-GL-Token", main_}, {"Host", "evil.example:" + std::to_string(bridge_->port())}},
       one,
       403,
       ""},
      {"not a batch",
       {{"X-GL-Token", main_}},
       R"({"cmd":"echo"})",
       400,
       R"({"err":"invalid batch request"})"},
      {"empty batch",
       {{"X-GL-Token", main_}},
       R"({"calls":[]})",
       400,
       R"({"err":"invalid batch request"})"},
  };
  for (const auto& c : cases) {
    auto res = post("/__gl/batch", c.headers, c.body, "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(res->body, c.reply) << c.name;
  }
  // The endpoint answers to POST; with GET it is treated as unknown, even with a valid token.
  EXPECT_EQ(get("/__gl/batch", {{"X-GL-Token", main_}})->status, 404);
}

TEST_F(BridgeTest, StoppingCutsABatchStillWaiting) {
  std::string received;
  bool stopped = false;
  std::thread stopper;
  auto res = http_call(bridge_->port(), "POST", "/__gl/batch",
                       {{"X-GL-Token", main_}, {"Content-Type", "application/json"}},
                       R"({"calls":[{"cmd":"held"},{"cmd":"plugin:app|name"}]})",
                       [&](std::string_view piece) {
                         received.append(piece);
                         // The one answer that can come is that of the second call, since the
                         // first is held. The bridge is therefore stopped while the batch is
                         // certainly open.
                         if (!stopped && batch_answers(received).size() == 1) {
                           stopped = true;
                           // Stopped from another thread because this callback runs inside
                           // http_call: a stop() waiting for the open exchange would otherwise
                           // wait for the very reading it is blocking.
                           stopper = std::thread([this] { bridge_->stop(); });
                         }
                         return true;
                       });
  // The thread exists only if an answer came; joining a thread that was never started would throw.
  if (stopper.joinable())
    stopper.join();
  ASSERT_TRUE(res);
  // The answers that came are there; the exchange does not look complete.
  EXPECT_FALSE(res->complete);
  const auto answers = batch_answers(received);
  ASSERT_GE(answers.size(), 1u);
  // Index 1, the call that did not wait. What was finished before the stop is delivered.
  EXPECT_EQ(answers[0].index, 1u);
}

// The window listens before it opens its stream, so listening belongs to the window and not to a
// connection.
TEST_F(BridgeTest, StreamsTheEventsAWindowListensTo) {
  ASSERT_EQ(
      invoke(main_, R"({"cmd":"plugin:event|listen","args":{"event":"ibt://event"}})").substr(0, 6),
      R"({"ok":)");
  std::mutex mutex;
  std::condition_variable cv;
  std::string received;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    get("/__gl/events", {{"X-GL-Token", main_}}, [&](std::string_view piece) {
      std::lock_guard lock(mutex);
      received.append(piece);
      cv.notify_all();
      return !stop.load();
    });
  });
  // Searches everything received so far, so a line that came before the wait began counts too.
  const auto wait_for = [&](const std::string& text) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return received.find(text) != std::string::npos; });
  };
  // A heartbeat shows that the stream is open and running, so the events sent next are seen by a
  // live reader.
  ASSERT_TRUE(wait_for("{\"heartbeat\":{\"dropped\":0}}\n"));
  bridge_->events().emit("ibt://event", R"({"type":"ready"})");
  // The window does not listen to this event. It is sent between two that the window does get, so
  // its absence can be checked once the later one has arrived.
  bridge_->events().emit("iracing://status", R"({"connected":true})");
  // The test build's emit endpoint reaches the same stream.
  auto res = post("/__gl/test/emit", {{"X-GL-Token", main_}},
                  R"({"event":"ibt://event","payload":{"type":"complete"}})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(wait_for(R"({"event":"ibt://event","payload":{"type":"complete"}})"));
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(received.find(R"({"event":"ibt://event","payload":{"type":"ready"}})"
                            "\n"),
              std::string::npos);
    EXPECT_EQ(received.find("iracing://status"), std::string::npos);
  }
  stop = true;
  bridge_->events().emit("ibt://event", "1"); // wakes the reader so it notices
  reader.join();

  // The commands each window called, as the test endpoint reports them.
  auto calls = get("/__gl/test/calls", {{"X-GL-Token", main_}});
  ASSERT_TRUE(calls);
  // Only the listen call shows up: opening the stream and posting to the emit endpoint are
  // requests but not commands. The inspect window called nothing and has no entry.
  EXPECT_EQ(calls->body, R"({"main":["plugin:event|listen"]})");
}

// The test build keeps every request of the process on this computer: the core's own requests
// (and the facility's, which go through the same client) to any other host are refused before
// anything is sent, and the test endpoint names the hosts asked.
TEST_F(BridgeTest, TheTestBuildSendsNothingOffThisComputerAndNamesWhatWasAsked) {
  struct Case {
    std::string url;
    std::string origin; // empty: not refused by the test build
  };
  const Case cases[] = {
      {"https://track-assets.example.invalid/data/track/assets?t=1",
       "https://track-assets.example.invalid"},
      {"http://api.example.invalid:8080/login/refresh", "http://api.example.invalid:8080"},
      {"https://[2001:db8::1]/x", "https://[2001:db8::1]"},
      {"https://10.0.0.1/x", "https://10.0.0.1"},
      {"http://localhost:" + std::to_string(upstream_.port()) + "/ok", ""},
      {"http://127.0.0.1:" + std::to_string(upstream_.port()) + "/ok", ""},
  };
  for (const Case& c : cases) {
    platform::HttpRequest req;
    req.url = c.url;
    req.total_timeout = 5s;
    // Asks the platform's client directly, without the bridge, so the allow list plays no part in
    // the refusal.
    const auto res = platform::http_request(req);
    if (c.origin.empty()) {
      EXPECT_TRUE(res) << c.url << ": " << res.error().text;
      continue;
    }
    ASSERT_FALSE(res) << c.url;
    EXPECT_EQ(res.error().stage, platform::HttpError::Stage::Client) << c.url;
    EXPECT_EQ(res.error().text,
              "the test build sends no request off this computer (" + c.origin + ")");
  }
  auto asked = get("/__gl/test/outside-requests", {{"X-GL-Token", main_}});
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 200);
  // The origins stand in the order they were asked for; the two loopback requests are not in the
  // list.
  EXPECT_EQ(asked->body,
            R"(["https://track-assets.example.invalid","http://api.example.invalid:8080",)"
            R"("https://[2001:db8::1]","https://10.0.0.1"])");
}

// The test build's service map sends the interface's requests for the named origins to their
// stand-ins, path and query kept, and leaves every other request as it was.
TEST(ServiceMap, SendsTheNamedOriginsToTheirStandIns) {
  // Notes the address each request would have gone to and answers 200 without a body, so nothing
  // touches the network.
  class Recording final : public UpstreamClient {
  public:
    std::expected<void, std::string> send(const UpstreamRequest& request,
                                          const std::function<bool(const UpstreamHead&)>& on_head,
                                          const std::function<bool(std::string_view)>&) override {
      sent->push_back(request.url.href());
      on_head(UpstreamHead{200, "OK", {}});
      return {};
    }
    // Shared, because the client itself is handed over to the mapping and the test still needs to
    // read the list.
    std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();
  };
  // Two pairs divided by a line break. The blanks around them and the slash after the second
  // origin are there to be ignored.
  const std::string map = "  https://track-assets.example.com=http://localhost:8787\n"
                          "https://images.example.com/=http://127.0.0.1:9000 ";
  struct Case {
    std::string asked, sent;
  };
  const Case cases[] = {
      {"https://track-assets.example.com/data/track/assets?x=1",
       "http://localhost:8787/data/track/assets?x=1"},
      {"https://images.example.com/img/a.jpg", "http://127.0.0.1:9000/img/a.jpg"},
      {"https://track-assets.example.com:8443/data", "https://track-assets.example.com:8443/data"},
      {"http://track-assets.example.com/data", "http://track-assets.example.com/data"},
      {"https://api.example.com/login", "https://api.example.com/login"},
  };
  auto inner = std::make_unique<Recording>();
  // Copied before the move, after which inner is null.
  const auto sent = inner->sent;
  auto mapped = with_service_map(std::move(inner), map);
  ASSERT_TRUE(mapped) << mapped.error();
  for (const Case& c : cases) {
    UpstreamRequest req;
    req.method = "GET";
    req.url = *parse_http_url(c.asked);
    ASSERT_TRUE((*mapped)->send(
        req, [](const UpstreamHead&) { return true; }, [](std::string_view) { return true; }));
    EXPECT_EQ(sent->back(), c.sent) << c.asked;
  }

  // In turn: no equals sign, nothing after it, nothing before it, a path in the first origin, a
  // scheme other than http or https, and a query in the second. Each spoils the whole map instead
  // of being passed over.
  for (const std::string_view bad :
       {"https://a.example.com", "https://a.example.com=", "=http://localhost:1",
        "https://a.example.com/path=http://localhost:1", "https://a.example.com=ftp://x",
        "https://a.example.com=http://localhost:1/?q"}) {
    const auto refused = with_service_map(std::make_unique<Recording>(), bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("not a pair of origins FROM=TO: ")) << refused.error();
  }
  // A blank text is a valid map without pairs, not an error.
  EXPECT_TRUE(with_service_map(std::make_unique<Recording>(), " "));
}

TEST_F(BridgeTest, FloodOfEventsToANonReadingWindowStaysBounded) {
  // Without this the window would not be listening, and the events would not be queued for it at
  // all.
  invoke(main_, R"({"cmd":"plugin:event|listen","args":{"event":"flood"}})");
  for (int i = 0; i < 20000; ++i)
    bridge_->events().emit("flood", std::to_string(i));
  const auto stats = bridge_->events().stats("main");
  // The limit of 64 set in SetUp holds, and the other 19,936 are counted as dropped, so the window
  // can be told about the gap.
  EXPECT_EQ(stats.queued, 64u);
  EXPECT_EQ(stats.dropped, 20000u - 64u);
}

TEST_F(BridgeTest, HttpFacilityStaysOnTheAllowList) {
  const std::string base = "http://localhost:" + std::to_string(upstream_.port());
  // The request to make travels as JSON in a header, which leaves the body free for what is sent
  // upstream. The address and extra headers are pasted in unescaped, so callers pass text that is
  // already valid JSON.
  const auto fetch = [&](const std::string& token, const std::string& url,
                         const std::string& extra = "") {
    return post(
        "/__gl/http",
        {{"X-GL-Token", token},
         {"X-GL-Fetch", R"({"url":")" + url + R"(","method":"GET","headers":[)" + extra + "]}"}},
        "", "application/octet-stream");
  };
  auto ok = fetch(main_, base + "/ok?q=1", R"(["Authorization","Bearer t"])");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello 1");
  // The upstream's status and headers come back percent-encoded in one header, which keeps them
  // apart from the bridge's own.
  const std::string head = testkit::percent_decoded(ok->header("X-GL-Head"));
  EXPECT_NE(head.find(R"("status":200)"), std::string::npos) << head;
  EXPECT_NE(head.find(R"(["X-Seen-Auth","Bearer t"])"), std::string::npos) << head;

  auto relative = fetch(main_, base + "/to-relative");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->body, "hello again");

  auto big = fetch(main_, base + "/big");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), std::size_t{3} << 20);

  const int before = upstream_.hits();
  const struct {
    const char* name;
    const std::string* token;
    std::string url;
    std::string error;
    // Tells where a request was stopped: 0 means before anything was sent, 1 means the first
    // address was asked and its redirect refused. In a loop the first request and kMaxRedirects
    // followed ones arrive, hence the plus one.
    int upstream_hits;
  } refused[] = {
      {"numeric loopback", &main_, "http://127.0.0.1:" + std::to_string(upstream_.port()) + "/ok",
       "url not allowed on the configured scope: http://127.0.0.1:" +
           std::to_string(upstream_.port()) + "/ok",
       0},
      {"redirect off the list", &main_, base + "/to-numeric",
       "url not allowed on the configured scope: http://127.0.0.1:" +
           std::to_string(upstream_.port()) + "/ok",
       1},
      {"redirect loop", &main_, base + "/loop", "too many redirects", kMaxRedirects + 1},
      {"inspect window", &inspect_, base + "/ok", "Command plugin:http|fetch not allowed by ACL",
       0},
  };
  // A header that would split into two on the wire never leaves.
  auto injected = fetch(main_, base + "/ok", R"(["X-A","1\r\nX-Injected: 2"])");
  ASSERT_TRUE(injected);
  // The \r\n in the descriptor is a JSON escape, so the descriptor itself is one valid header
  // line. The line break appears only after parsing, and there the value is refused.
  EXPECT_EQ(injected->body, R"({"err":"invalid HTTP header: X-A"})");
  for (const auto& c : refused) {
    const int hits = upstream_.hits();
    auto res = fetch(*c.token, c.url);
    ASSERT_TRUE(res) << c.name;
    // Refusals by permission, by address and by redirect limit share one status, so the text is
    // what tells them apart.
    EXPECT_EQ(res->status, 502) << c.name;
    // The expected text goes through the same JSON writer, so any escaping matches that of a real
    // string value.
    records::Writer w;
    w.string(c.error);
    EXPECT_EQ(res->body, "{\"err\":" + w.take() + "}") << c.name;
    EXPECT_EQ(upstream_.hits() - hits, c.upstream_hits) << c.name;
  }
  EXPECT_GT(upstream_.hits(), before);
}

TEST_F(BridgeTest, ServesAssetsWithTheirPolicy) {
  // There is no asset of this name; the request falls back to the index page, so the interface can
  // use its own paths.
  auto res = get("/analysis");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<h1>");
  EXPECT_EQ(res->header("Content-Type"), "text/html");
  // Each directive whole ("name sources" between semicolons): scripts, styles and fonts come
  // from our own origin only; the fonts ship with the interface.
  const std::string csp = res->header("Content-Security-Policy");
  std::set<std::string> directives;
  // For "a b; c d" the first round takes "a b" and goes on at 4; the second finds no semicolon,
  // takes " c d" up to the end and sets start past it. The min() turns the missing semicolon into
  // the text's length.
  for (std::size_t start = 0; start < csp.size();) {
    const std::size_t end = std::min(csp.find(';', start), csp.size());
    std::string d = csp.substr(start, end - start);
    // Removes leading blanks. A piece of nothing but blanks becomes empty, since erasing up to
    // npos clears it.
    d.erase(0, d.find_first_not_of(' '));
    directives.insert(d);
    start = end + 1;
  }
  for (const char* directive :
       {"default-src 'self'", "script-src 'self'", "connect-src 'self'", "object-src 'self'",
        "frame-ancestors 'none'", "style-src 'self' 'unsafe-inline'", "font-src 'self'"})
    EXPECT_TRUE(directives.contains(directive)) << directive << " in " << csp;
  EXPECT_EQ(res->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res->header("Referrer-Policy"), "no-referrer");
}

TEST_F(BridgeTest, CreatesAWindowWithItsOwnToken) {
  const std::string reply = invoke(
      main_,
      R"({"cmd":"plugin:webview|create_webview_window","args":{"options":{"label":"inspect","url":"index.html#/logs"}}})");
  const auto at = reply.find("#/logs&gl=");
  ASSERT_NE(at, std::string::npos) << reply;
  // The marker #/logs&gl= is 10 characters long, and the 64 after it are the new window's token.
  const std::string token = reply.substr(at + 10, 64);
  EXPECT_EQ(bridge_->windows().label_of(token), "inspect");
  EXPECT_FALSE(bridge_->windows().label_of(inspect_)); // the earlier inspect token is gone
  EXPECT_EQ(invoke(token, R"({"cmd":"plugin:window|set_theme","args":{"value":"dark"}})"),
            R"({"ok":null})");
  // The main window cannot be created again, although the inspect label, also issued in SetUp, was
  // just replaced.
  EXPECT_EQ(
      invoke(
          main_,
          R"({"cmd":"plugin:webview|create_webview_window","args":{"options":{"label":"main"}}})"),
      R"({"err":"a window with label `main` already exists"})");
}

TEST_F(BridgeTest, SecondServerOnTheSamePortFails) {
  BridgeOptions options;
  options.port = bridge_->port();
  Bridge second(context_, commands_, *upstream_client_, options);
  // The port is in use by the fixture's bridge, so this has to fail instead of sharing it. With a
  // shared port, connections could be spread over both servers, which is why several calls are
  // checked afterwards and not one.
  const auto started = second.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "cannot listen on 127.0.0.1:" + std::to_string(bridge_->port()) +
                                 " (is another copy of the program running?)");
  // The first one still answers every request.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(invoke(main_, R"({"cmd":"plugin:app|version"})"), R"({"ok":"1.0.1"})");
}

TEST_F(BridgeTest, ExitCommandEndsTheWait) {
  EXPECT_EQ(invoke(main_, R"({"cmd":"plugin:process|exit","args":{"code":3}})"), R"({"ok":null})");
  // Called after the exit was asked for, so the code has to be remembered until someone waits for
  // it.
  EXPECT_EQ(shell_.wait_for_exit(), 3);
}

// A plus sign and %2B mean different things in a query, so decoding and encoding again on the way
// would change the request. The upstream echoes what arrived, and that has to equal what was sent.
TEST_F(BridgeTest, FetchDescriptorReachesTheFacilityByteForByte) {
  const std::string base = "http://localhost:" + std::to_string(upstream_.port());
  const std::string long_query = "q=" + std::string(6000, 'x') + "%2B1";
  const struct {
    const char* name;
    std::string query;
    std::string probe; // a header the page asks the facility to send
  } cases[] = {
      {"plus", "start=2026-12-18T10:00:00+01:00", "a+b"},
      {"encoded plus", "start=2026-12-18T10:00:00%2B01:00", "a%2Bb"},
      {"encoded space", "name=Spa%20Francorchamps", "a%20b"},
      {"encoded percent", "p=100%25", "%25"},
      {"non-ASCII", "t=%E6%97%A5", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"long", long_query, std::string(3000, 'p')},
  };
  for (const auto& c : cases) {
    // The writer escapes quotes, backslashes and control characters where needed, so the probe
    // values can be used as they are.
    records::Writer w;
    w.begin_object();
    w.key("url");
    w.string(base + "/echo?" + c.query);
    w.key("method");
    w.string("GET");
    w.key("headers");
    w.begin_array();
    w.begin_array();
    w.string("X-Probe");
    w.string(c.probe);
    w.end_array();
    w.end_array();
    w.end_object();
    auto res = post("/__gl/http", {{"X-GL-Token", main_}, {"X-GL-Fetch", w.take()}}, "",
                    "application/octet-stream");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 200) << c.name << ": " << res->body;
    EXPECT_EQ(res->body, c.query) << c.name;
#ifdef _WIN32
    // Under Wine, WinHTTP hands a reply's header values over decoded with the ANSI code page and
    // cuts long ones: the echo of the header is checked there for the plain cases only.
    if (c.probe.size() > 100 || std::ranges::any_of(c.probe, [](char ch) { return ch & 0x80; }))
      continue;
#endif
    const std::string head = testkit::percent_decoded(res->header("X-GL-Head"));
    // A fresh writer, because take() above ended the first text. The expected pair is built as
    // JSON so that it can be found literally in the reply's head.
    w = records::Writer();
    w.begin_array();
    w.string("X-Seen-Probe");
    w.string(c.probe);
    w.end_array();
    EXPECT_NE(head.find(w.text()), std::string::npos) << c.name << ": " << head;
  }
}

// Everything the server decides from a request's head, before any of its body is read.
TEST_F(BridgeTest, JudgesRequestsByTheirHeadBeforeTheirBody) {
  const std::string own = host();
  const std::string token = "X-GL-Token: " + main_ + "\r\n";
  // Where both access and size are wrong, access decides: 403 comes before 413. The size limit
  // depends on the address: 2,000,000 bytes are too many for the HTTP facility but fine for a
  // call, and a call is refused at 600,000,000.
  const struct {
    const char* name;
    std::string head; // sent without the body it announces, or with the body given
    std::string body;
    int status;
  } cases[] = {
      {"huge body, foreign host",
       "POST /__gl/invoke HTTP/1.1\r\nHost: evil.example\r\n" + token +
           "Content-Length: 500000000\r\n",
       "", 403},
      {"huge body, no token",
       "POST /__gl/invoke HTTP/1.1\r\nHost: " + own + "\r\nContent-Length: 500000000\r\n", "", 403},
      {"huge body, foreign origin",
       "POST /__gl/batch HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://evil.example\r\n" + token +
           "Content-Length: 500000000\r\n",
       "", 403},
      {"huge body to a page",
       "POST / HTTP/1.1\r\nHost: " + own + "\r\nContent-Length: 500000000\r\n", "", 413},
      {"large body to the HTTP facility",
       "POST /__gl/http HTTP/1.1\r\nHost: " + own + "\r\n" + token + "Content-Length: 2000000\r\n",
       "", 413},
      {"body beyond the lap limit",
       "POST /__gl/invoke HTTP/1.1\r\nHost: " + own + "\r\n" + token +
           "Content-Length: 600000000\r\n",
       "", 413},
      {"large call with the token", "POST /__gl/invoke HTTP/1.1\r\nHost: " + own + "\r\n" + token,
       R"({"cmd":"echo","args":{"s":")" + std::string(2000000, 'a') + "\"}}", 200},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    // Rows without a body already announce a length in their head, and no such body follows. A
    // second length would make the head contradictory, so one is added only for a real body.
    const std::string length =
        c.body.empty() ? "" : "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
    auto res = testkit::raw_http_exchange(bridge_->port(),
                                          c.head + length + "Connection: close\r\n\r\n" + c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    // Refused at once, not after a body that never comes has timed out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.name;
  }
}

// Clients that connect and send nothing, or send their request a byte at a time, must not hold
// the page's calls back, however many they are.
TEST_F(BridgeTest, SlowAndIdleConnectionsDoNotHoldThePageBack) {
  const std::string own = host();
  std::vector<platform::LoopbackSocket> idle;
  // A connection that cannot be made is skipped; the test needs many idle clients, not an exact
  // number.
  for (int i = 0; i < 200; ++i)
    if (auto s = platform::connect_loopback(bridge_->port()))
      idle.push_back(std::move(*s));
  // Heads and bodies a byte at a time, without a token and with one.
  std::vector<std::pair<platform::LoopbackSocket, std::string>> dripping;
  // Even ones pass the checks and are slow with head and body. Odd ones name a foreign host, which
  // the server cannot know until that part has trickled in.
  for (int i = 0; i < 40; ++i) {
    auto s = platform::connect_loopback(bridge_->port());
    ASSERT_TRUE(s);
    std::string text =
        i % 2 == 0 ? "POST /__gl/invoke HTTP/1.1\r\nHost: " + own + "\r\nX-GL-Token: " + main_ +
                         "\r\nContent-Length: 100\r\n\r\n" + std::string(100, ' ')
                   : "GET / HTTP/1.1\r\nHost: evil.example\r\nX-Pad: " + std::string(200, 'a') +
                         "\r\n\r\n";
    dripping.emplace_back(std::move(*s), std::move(text));
  }
  std::atomic<bool> done{false};
  std::thread drip([&] {
    // Sends one byte per client and round, at least 100 ms apart. With texts of over 200
    // characters this goes on for more than 20 seconds, well past the three calls below.
    for (std::size_t at = 0; !done; ++at) {
      for (auto& [socket, text] : dripping)
        if (at < text.size())
          (void)socket.write_all(text.substr(at, 1), 100ms);
      std::this_thread::sleep_for(100ms);
    }
  });
  // Gives the server time to take on the waiting connections, so the calls below really compete
  // with them.
  std::this_thread::sleep_for(500ms);
  for (int i = 0; i < 3; ++i) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(invoke(main_, R"({"cmd":"plugin:app|version"})"), R"({"ok":"1.0.1"})");
    // Loose: the answer takes milliseconds; waiting out the slow clients takes far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "call " << i;
  }
  done = true;
  // Joined before the sockets go out of scope, since the thread writes to them by reference.
  drip.join();
}

TEST_F(BridgeTest, AnswersPipelinedRequestsInOrderAndIgnoresRanges) {
  std::string pipelined;
  // Neighbouring requests use different tokens, so their answers differ and a swapped pair would
  // show.
  for (int i = 0; i < 50; ++i)
    pipelined += "GET /__gl/window?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: " + host() +
                 "\r\nX-GL-Token: " + (i % 2 == 0 ? main_ : inspect_) + "\r\n\r\n";
  auto socket = platform::connect_loopback(bridge_->port());
  ASSERT_TRUE(socket);
  ASSERT_TRUE(socket->write_all(pipelined, 5s));
  std::string all;
  std::array<char, 4096> piece{};
  std::size_t answers = 0;
  while (answers < 50) {
    auto n = socket->read_some(piece, 10s);
    if (!n)
      break;
    all.append(piece.data(), *n);
    // Counted anew from the start each time, because a status line may be split between two reads
    // and would be missed in either piece alone.
    answers = 0;
    for (auto at = all.find("HTTP/1.1 200"); at != std::string::npos;
         at = all.find("HTTP/1.1 200", at + 1))
      ++answers;
  }
  EXPECT_EQ(answers, 50u);
  // In the order asked.
  std::size_t at = 0;
  for (int i = 0; i < 50; ++i) {
    // Each search starts behind the previous hit, so the labels must alternate over the 50
    // answers.
    at = all.find(i % 2 == 0 ? R"({"label":"main"})" : R"({"label":"inspect"})", at);
    ASSERT_NE(at, std::string::npos) << i;
    ++at;
  }

  // A range is never served: the whole page, with its true length.
  for (const char* range : {"bytes=999999999999-", "bytes=0-1", "bytes=-2", "pages=1"}) {
    auto res = get("/", {{"Range", range}});
    ASSERT_TRUE(res) << range;
    EXPECT_EQ(res->status, 200) << range;
    EXPECT_EQ(res->header("Content-Length"), "4") << range;
    EXPECT_EQ(res->body, "<h1>") << range;
  }
}

TEST_F(BridgeTest, HttpFacilityPassesTheBodyOnAsItArrives) {
  const std::string url = "http://localhost:" + std::to_string(drip_.port()) + "/drip";
  bool first_before_end = false;
  std::string body;
  auto res = http_call(bridge_->port(), "POST", "/__gl/http",
                       {{"X-GL-Token", main_},
                        {"X-GL-Fetch", R"({"url":")" + url + R"(","method":"GET","headers":[]})"},
                        {"Content-Type", "application/octet-stream"}},
                       "", [&](std::string_view piece) {
                         // If the facility gathered the whole body first, the upstream would have
                         // run into its own time limit and ended before this piece came; release()
                         // would then return true and the test would fail.
                         if (body.empty())
                           first_before_end = !drip_.release(); // the upstream has not ended yet
                         body += piece;
                         return true;
                       });
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->complete);
  EXPECT_EQ(body, "first;rest");
  EXPECT_TRUE(first_before_end);
}

TEST_F(BridgeTest, StopEndsAStalledFacilityRequest) {
  const std::string url = "http://localhost:" + std::to_string(drip_.port()) + "/stall";
  std::promise<void> first;
  std::atomic<bool> got_first{false};
  // Runs in its own thread because the exchange stays open until the bridge is stopped below.
  auto page = std::async(std::launch::async, [&] {
    return http_call(bridge_->port(), "POST", "/__gl/http",
                     {{"X-GL-Token", main_},
                      {"X-GL-Fetch", R"({"url":")" + url + R"(","method":"GET","headers":[]})"},
                      {"Content-Type", "application/octet-stream"}},
                     "", [&](std::string_view) {
                       // A promise may be fulfilled once and throws the second time; the exchange
                       // lets the first piece alone through.
                       if (!got_first.exchange(true))
                         first.set_value();
                       return true;
                     });
  });
  // Waits until part of the body has passed, so the stop meets a request that is stuck in the
  // middle.
  ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
  [[maybe_unused]] const auto started = std::chrono::steady_clock::now();
  bridge_->stop();
#ifndef _WIN32
  // Loose: the stalled upstream would hold the stop for its whole time-out otherwise. (Under
  // Wine, closing the request handle does not end a synchronous read that waits for the server.)
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
#endif
  auto res = page.get();
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->complete); // cut, never taken for a whole body
  // The upstream did not finish its reply, so it was the stop that ended the exchange.
  EXPECT_FALSE(drip_.ended());
}

TEST_F(BridgeTest, CallsAreHeldToWhatTheirCommandNeeds) {
  // A string argument far beyond what any command but the one that reads a lap's bytes needs.
  const std::string big(17 << 20, 'a');
  EXPECT_EQ(invoke(main_, R"({"cmd":"echo","args":{"s":")" + big + "\"}}"),
            R"({"err":"the arguments of echo are too large"})");
  // A binary batch may name each of its buffers once only.
  auto res = post("/__gl/batch", {{"X-GL-Token", main_}},
                  binary_batch(R"({"calls":[{"cmd":"echo","args":{"a":{"\u0000":0},)"
                               R"("b":{"\u0000":0}}}]})",
                               {std::string(1000, '\xff')}),
                  std::string(kBinaryBatchType));
  ASSERT_TRUE(res);
  // Both arguments point to buffer 0. That makes the whole batch invalid, so no call in it is
  // answered on its own.
  EXPECT_EQ(res->status, 400);
  // Bytes that came as bytes count as they are.
  res = post("/__gl/batch", {{"X-GL-Token", main_}},
             binary_batch(R"({"calls":[{"cmd":"echo","args":{"a":{"\u0000":0}}}]})",
                          {std::string((std::size_t{16} << 20) + 1, '\x01')}),
             std::string(kBinaryBatchType));
  ASSERT_TRUE(res);
  // The argument text is tiny; the buffer of 16,777,217 bytes is what goes over the limit. This
  // refusal concerns one call, so it comes in that call's frame.
  const auto answers = batch_answers(res->body);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json, R"("the arguments of echo are too large")");
}

// A lap's bytes in a binary batch reach the command as bytes: the argument text holds only the
// placeholder, never the bytes written out as numbers for the command to read back.
TEST_F(BridgeTest, ABinaryBatchHandsItsBuffersToTheCommandAsBytes) {
  std::string lap(300'000, '\0');
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < lap.size(); ++i) {
    // The cast keeps the low eight bits, so the values wrap: i = 37 gives 259, stored as 3. As 7
    // is odd, each byte value from 0 to 255 occurs, zero and 0xFF included.
    lap[i] = static_cast<char>(i * 7);
    sum += static_cast<unsigned char>(lap[i]);
  }
  // Buffer 0 goes to the first call, 1 and 2 to the second, so each call must be handed its own.
  // Buffer 0 contains a zero byte, which is why it is built with an explicit length, and buffer 2
  // is empty.
  const std::string json =
      R"({"calls":[{"cmd":"echo","args":{"bytes":{"\u0000":0},"key":"mem:a"}},)"
      R"({"cmd":"buffers","args":{"key":"k","bytes":{"\u0000":1},"more":{"\u0000":2}}}]})";
  auto res = post("/__gl/batch", {{"X-GL-Token", main_}},
                  binary_batch(json, {std::string("\x01\xff\x00", 3), lap, ""}),
                  std::string(kBinaryBatchType));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  std::map<std::uint32_t, BatchAnswer> by_index;
  for (const auto& a : batch_answers(res->body))
    by_index.emplace(a.index, a);
  ASSERT_EQ(by_index.size(), 2u);
  // The command sees the placeholder and its neighbour "key" as they were sent, without the bytes
  // in the text.
  EXPECT_EQ(by_index[0].json, R"({"window":"main","args":{"bytes":{"\u0000":0},"key":"mem:a"}})");
  // Size and sum together show that the bytes arrived unchanged in number and value. The plain
  // string "key" is not listed as a buffer, and the empty one still is, with size 0.
  EXPECT_EQ(by_index[1].json, R"([["bytes",300000,)" + std::to_string(sum) + R"(],["more",0,0]])");
}

} // namespace
} // namespace gridlune::app

#include "gridlune/app/bridge.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>

#include "gridlune/app/batch.hpp"
#include "gridlune/app/service_hosts.hpp"
#include "gridlune/logging/log.hpp"
#include "gridlune/platform/loopback_http_server.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::app {
namespace {

using platform::HttpChunkWriter;
using platform::HttpServerReply;
using platform::HttpServerRequest;

constexpr std::string_view kPrefix = "/__gl/";
constexpr std::string_view kLogTarget = "gridlune_pc_lib::app::bridge";
constexpr std::size_t kProxyBufferBytes = std::size_t{1} << 20;
// The body of any request but the calls that may carry a lap's bytes.
constexpr std::size_t kSmallBodyBytes = std::size_t{1} << 20;
// The arguments of a command that carries no lap bytes.
constexpr std::size_t kMaxArgsBytes = std::size_t{16} << 20;
// The type of the bridge's JSON replies. They go out uncompressed whatever the page accepts
// (over loopback compressing a lap's series costs far more than it saves); the server never
// compresses a plain reply, and the stated charset keeps even a library that compresses
// "application/json" from doing so.
constexpr const char* kJsonType = "application/json; charset=utf-8";

std::string json_string(std::string_view s) {
  records::Writer w;
  w.string(s);
  return w.take();
}

std::string error_json(std::string_view text) {
  return "{\"err\":" + json_string(text) + "}";
}

// encodeURIComponent's form: the header value stays ASCII whatever the upstream sent.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
        std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// How large a command's arguments may be (their text and any buffers that came as bytes): a
// lap's bytes for the command that reads them, far less for every other.
std::size_t max_args_bytes(std::string_view command) {
  if (command == "analyze_bytes")
    return std::numeric_limits<std::size_t>::max(); // bounded by the request's body
  return kMaxArgsBytes;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string content_security_policy() {
  std::string images = "'self' data: blob:";
  for (const std::string_view host :
       {kTrackAssetsServiceBase, kSimulatorMemberAssetsBase, kSimulatorImagesBase}) {
    images += ' ';
    images += host;
  }
  // The fonts ship with the interface: styles and fonts come from our own origin only.
  return "default-src 'self'; script-src 'self'; connect-src 'self'; object-src 'self'; "
         "style-src 'self' 'unsafe-inline'; font-src 'self'; img-src " +
         images + "; frame-ancestors 'none'; base-uri 'self'; form-action 'self'";
}

// One waiting invoke: answered by the command, or released when the bridge stops. Once the
// HTTP answer has gone out as pending, the result is forwarded instead of kept.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<InvokeResult> result;
  std::function<void(InvokeResult)> forward;
  bool finished = false;

  void set(InvokeResult r) {
    std::function<void(InvokeResult)> to;
    {
      std::lock_guard lock(mutex);
      if (finished)
        return;
      finished = true;
      if (forward)
        to = std::move(forward);
      else
        result = std::move(r);
    }
    if (to)
      to(std::move(r));
    else
      cv.notify_all();
  }
  // False when the result is already there (take it instead).
  bool defer(std::function<void(InvokeResult)> to) {
    std::lock_guard lock(mutex);
    if (finished)
      return false;
    forward = std::move(to);
    return true;
  }
};

// Makes sure a reply is given once: a command that drops its reply handle unanswered still
// answers its caller.
struct ReplyOnce {
  InvokeReply reply;
  std::atomic<bool> done{false};
  explicit ReplyOnce(InvokeReply r) : reply(std::move(r)) {}
  ~ReplyOnce() {
    if (!done.exchange(true) && reply)
      reply(std::unexpected(std::string("the command ended without an answer")));
  }
  void answer(InvokeResult r) {
    if (!done.exchange(true) && reply)
      reply(std::move(r));
  }
};

// The stream between an upstream transfer (its own thread) and the page's response.
struct ProxyPipe {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<HttpUrl> final_url;
  std::optional<UpstreamHead> head;
  std::optional<std::string> error;
  std::deque<std::string> chunks;
  std::size_t bytes = 0;
  bool finished = false;
  bool cancelled = false;
  std::stop_source stop; // ends the upstream transfer, however stalled
  std::thread worker;

  void cancel() {
    {
      std::lock_guard lock(mutex);
      cancelled = true;
    }
    stop.request_stop();
    cv.notify_all();
  }
  void cancel_and_join() {
    cancel();
    if (worker.joinable())
      worker.join();
  }
};

// The frames of one batch's answers, waiting for its stream.
struct BatchFrames {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> frames;
  bool closed = false; // the bridge stops: the answers still missing will not be sent
};

// Runs `release` when the streamed reply holding it is done with, sent or not.
struct OnRelease {
  std::function<void()> release;
  explicit OnRelease(std::function<void()> r) : release(std::move(r)) {}
  ~OnRelease() { release(); }
  OnRelease(const OnRelease&) = delete;
  OnRelease& operator=(const OnRelease&) = delete;
};

HttpServerReply json_reply(int status, std::string body) {
  return HttpServerReply::text(status, std::move(body), kJsonType);
}

} // namespace

std::string invoke_reply_json(const InvokeResult& result) {
  if (result)
    return "{\"ok\":" + (result->empty() ? std::string("null") : *result) + "}";
  return error_json(result.error());
}

struct Bridge::Impl {
  const AppContext& context;
  CommandInvoker& invoker;
  UpstreamClient& upstream;
  BridgeOptions options;
  WindowTokens tokens;
  EventHub hub;
  std::unique_ptr<platform::LoopbackHttpServer> server;
  // The endpoints added by add_route: (method, path) to handler.
  std::map<std::pair<std::string, std::string>, RouteHandler, std::less<>> routes;
  std::atomic<std::uint16_t> port{0};
  std::string csp = content_security_policy();

  std::mutex mutex; // guards the members below
  std::map<std::string, FacilityHandler, std::less<>> facilities;
  std::set<std::string, std::less<>> command_facilities;
  std::function<void(std::string_view, std::string_view)> observer;
  std::set<std::shared_ptr<Waiter>> waiting;
  std::set<std::shared_ptr<ProxyPipe>> proxies;
  std::set<std::shared_ptr<BatchFrames>> batches;
  bool stopping = false;
  // Facility calls running now, and their end: a call that asked the program to exit still gets
  // its answer before the waiting calls are let go.
  std::size_t in_facility = 0;
  std::condition_variable facility_done;
  bool started = false;
  std::atomic<std::uint64_t> next_reply_{0};

  Impl(const AppContext& c, CommandInvoker& i, UpstreamClient& u, BridgeOptions o)
      : context(c), invoker(i), upstream(u), options(o), hub(o.queue_limits) {}

  bool host_allowed(const HttpServerRequest& req) const {
    const std::string host = lower(std::string(req.header("Host")));
    const std::string p = std::to_string(port.load());
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  bool origin_allowed(const HttpServerRequest& req) const {
    if (!req.has_header("Origin"))
      return true;
    const std::string origin = lower(std::string(req.header("Origin")));
    const std::string p = std::to_string(port.load());
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }

  std::optional<std::string> window_of(const HttpServerRequest& req) const {
    if (req.header_count(kTokenHeader) != 1)
      return std::nullopt;
    return tokens.label_of(req.header(kTokenHeader));
  }

  // No detail, no headers of ours.
  static HttpServerReply forbidden() {
    HttpServerReply res;
    res.status = 403;
    return res;
  }

  static void private_headers(HttpServerReply& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
  }

  // Judged from the head, before any of the body is read: the Host, and under the reserved
  // prefix the origin and the window's token. Only the calls that may carry a lap's bytes may
  // send a large body, and only from a window with a valid token.
  platform::HttpHeadVerdict check_head(const HttpServerRequest& head) const {
    platform::HttpHeadVerdict verdict;
    verdict.max_body_bytes = std::min(kSmallBodyBytes, options.max_request_bytes);
    if (!host_allowed(head)) {
      verdict.refusal = forbidden();
      return verdict;
    }
    const std::string_view path = head.path;
    if (!path.starts_with(kPrefix))
      return verdict;
    if (!origin_allowed(head) || !window_of(head)) {
      verdict.refusal = forbidden();
      return verdict;
    }
    if (head.method == "POST" && (path == "/__gl/invoke" || path == "/__gl/batch"))
      verdict.max_body_bytes = options.max_request_bytes;
    return verdict;
  }

  void call(std::string_view window, std::string_view command, std::string args, InvokeReply reply,
            bool packed = false, std::vector<ByteArgument> buffers = {}) {
    std::function<void(std::string_view, std::string_view)> watch;
    {
      std::lock_guard lock(mutex);
      watch = observer;
    }
    if (watch)
      watch(window, command);
    std::size_t size = args.size();
    for (const auto& b : buffers)
      size += b.bytes.size();
    if (size > max_args_bytes(command)) {
      reply(std::unexpected("the arguments of " + std::string(command) + " are too large"));
      return;
    }

    if (!command.starts_with("plugin:")) {
      auto once = std::make_shared<ReplyOnce>(std::move(reply));
      InvokeCall invoke{std::string(window), std::string(command), std::move(args), packed,
                        std::move(buffers)};
      const bool handled =
          invoker.invoke(std::move(invoke), [once](InvokeResult r) { once->answer(std::move(r)); });
      if (!handled)
        once->answer(std::unexpected(command_not_found_text(command)));
      return;
    }
    auto auth = authorize(context.permissions, window, command, true);
    if (!auth) {
      reply(std::unexpected(auth.error()));
      return;
    }
    const auto split = split_facility_command(command);
    if (!split) {
      reply(std::unexpected(command_not_found_text(command)));
      return;
    }
    FacilityHandler handler;
    bool to_commands = false;
    {
      std::lock_guard lock(mutex);
      if (const auto it = facilities.find(split->facility); it != facilities.end())
        handler = it->second;
      to_commands = command_facilities.contains(split->facility);
    }
    if (!handler && to_commands) {
      auto once = std::make_shared<ReplyOnce>(std::move(reply));
      InvokeCall invoke{std::string(window), std::string(command), std::move(args), packed,
                        std::move(buffers)};
      const bool handled =
          invoker.invoke(std::move(invoke), [once](InvokeResult r) { once->answer(std::move(r)); });
      if (!handled)
        once->answer(std::unexpected(plugin_not_found_text(split->facility)));
      return;
    }
    if (!handler) {
      reply(std::unexpected(plugin_not_found_text(split->facility)));
      return;
    }
    // Facility arguments are small: parsed here, an object or nothing.
    auto parsed = records::parse_value(args);
    const records::Value object =
        parsed && parsed->is_object() ? std::move(*parsed) : records::Value(records::Object{});
    {
      std::lock_guard lock(mutex);
      ++in_facility;
    }
    std::optional<InvokeResult> result;
    try {
      result = handler(FacilityCall{window, split->command, object, *auth});
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    if (!result)
      reply(std::unexpected(command_not_found_text(command)));
    else
      reply(std::move(*result));
    {
      std::lock_guard lock(mutex);
      --in_facility;
    }
    facility_done.notify_all();
  }

  // Starts the call; its waiter is registered until the answer is taken.
  std::shared_ptr<Waiter> start_call(std::string_view window, std::string_view command,
                                     std::string args) {
    auto waiter = std::make_shared<Waiter>();
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        waiter->set(std::unexpected(std::string("the program is shutting down")));
        return waiter;
      }
      waiting.insert(waiter);
    }
    call(window, command, std::move(args), [waiter](InvokeResult r) { waiter->set(std::move(r)); });
    return waiter;
  }

  void forget(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex);
    waiting.erase(waiter);
  }

  InvokeResult call_and_wait(std::string_view window, std::string_view command, std::string args) {
    auto waiter = start_call(window, command, std::move(args));
    InvokeResult out;
    {
      std::unique_lock lock(waiter->mutex);
      waiter->cv.wait(lock, [&] { return waiter->result.has_value(); });
      out = std::move(*waiter->result);
    }
    forget(waiter);
    return out;
  }

  // The invoke's HTTP answer: the result when it comes within `defer_after`, else a pending id
  // whose result goes to the window's stream when it comes.
  std::string answer_or_defer(const std::string& window, const std::string& command,
                              std::string args) {
    auto waiter = start_call(window, command, std::move(args));
    {
      std::unique_lock lock(waiter->mutex);
      if (waiter->cv.wait_for(lock, options.defer_after,
                              [&] { return waiter->result.has_value(); })) {
        const std::string json = invoke_reply_json(*waiter->result);
        lock.unlock();
        forget(waiter);
        return json;
      }
    }
    const std::string id = std::to_string(++next_reply_);
    const bool deferred = waiter->defer([this, waiter, window, id](InvokeResult r) {
      std::string line = invoke_reply_json(r);
      EventHub::make_one_line(line);
      line.insert(1, "\"reply\":\"" + id + "\",");
      line += '\n';
      hub.push_reply(window, std::move(line));
      forget(waiter);
    });
    if (!deferred) { // answered just now
      std::string json;
      {
        std::lock_guard lock(waiter->mutex);
        json = invoke_reply_json(*waiter->result);
      }
      forget(waiter);
      return json;
    }
    return "{\"pending\":\"" + id + "\"}";
  }

  HttpServerReply handle_invoke(const HttpServerRequest& req, const std::string& window) {
    auto request = read_invoke_request(req.body);
    HttpServerReply res =
        request ? json_reply(200, answer_or_defer(window, request->cmd, std::move(request->args)))
                : json_reply(400, error_json("invalid invoke request"));
    private_headers(res);
    return res;
  }

  // Every call goes the way of POST /__gl/invoke (the same observer, permission test and texts);
  // the answers go out as frames as they come, and the exchange ends with the last one.
  HttpServerReply handle_batch(const HttpServerRequest& req, const std::string& window) {
    auto calls = req.header("Content-Type") == kBinaryBatchType
                     ? read_binary_batch_request(req.body)
                     : read_batch_request(req.body);
    if (!calls) {
      HttpServerReply res = json_reply(400, error_json("invalid batch request"));
      private_headers(res);
      return res;
    }
    auto batch = std::make_shared<BatchFrames>();
    bool stopped = false;
    {
      std::lock_guard lock(mutex);
      stopped = stopping;
      if (!stopped)
        batches.insert(batch);
    }
    const std::size_t total = calls->size();
    for (std::size_t i = 0; i < total; ++i) {
      BatchCall& c = (*calls)[i];
      const auto index = static_cast<std::uint32_t>(i);
      const bool packed = c.packed;
      InvokeReply answer = [batch, index, packed](InvokeResult r) {
        std::string frame = batch_frame(index, r, packed);
        {
          std::lock_guard lock(batch->mutex);
          batch->frames.push_back(std::move(frame));
        }
        batch->cv.notify_all();
      };
      if (stopped)
        answer(std::unexpected(std::string("the program is shutting down")));
      else
        call(window, c.cmd, std::move(c.args), std::move(answer), packed, std::move(c.buffers));
    }
    HttpServerReply res;
    private_headers(res);
    res.content_type = "application/octet-stream";
    auto released = std::make_shared<OnRelease>([this, batch] {
      std::lock_guard lock(mutex);
      batches.erase(batch);
    });
    res.stream = [batch, released, total](const HttpChunkWriter& write) {
      std::size_t sent = 0;
      while (sent < total) {
        // Each frame goes out as it is: answers of series run to megabytes, which a joined piece
        // would copy once more.
        std::deque<std::string> ready;
        {
          std::unique_lock lock(batch->mutex);
          batch->cv.wait(lock, [&] { return !batch->frames.empty() || batch->closed; });
          if (batch->frames.empty())
            return false; // cut short: the page must not take it for complete
          ready.swap(batch->frames);
        }
        for (const std::string& frame : ready) {
          if (!write(frame))
            return false;
          ++sent;
        }
      }
      return true;
    };
    return res;
  }

  HttpServerReply handle_events(const std::string& window) {
    HttpServerReply res;
    private_headers(res);
    res.content_type = "application/x-ndjson";
    const EventHub::Reader reader = hub.attach(window);
    auto detach = std::make_shared<OnRelease>([this, reader] { hub.detach(reader); });
    const auto heartbeat = options.heartbeat;
    res.stream = [this, reader, detach, heartbeat](const HttpChunkWriter& write) {
      const auto heartbeat_line = [](std::uint64_t dropped) {
        return "{\"heartbeat\":{\"dropped\":" + std::to_string(dropped) + "}}\n";
      };
      if (!write(heartbeat_line(hub.stats(reader.label).dropped)))
        return false;
      for (;;) {
        EventHub::Batch batch = hub.wait(reader, heartbeat);
        if (batch.closed || batch.superseded)
          return true;
        std::string text;
        if (batch.lines.empty()) {
          text = heartbeat_line(batch.dropped);
        } else {
          for (const auto& line : batch.lines)
            text += line;
        }
        if (!write(text))
          return false;
      }
    };
    return res;
  }

  HttpServerReply handle_http(const HttpServerRequest& req, const std::string& window) {
    const auto fail = [&](std::string_view text) {
      HttpServerReply res = json_reply(502, error_json(text));
      private_headers(res);
      return res;
    };
    const std::string full = "plugin:http|fetch";
    {
      std::function<void(std::string_view, std::string_view)> watch;
      {
        std::lock_guard lock(mutex);
        watch = observer;
      }
      if (watch)
        watch(window, full);
    }
    auto auth = authorize(context.permissions, window, full, true);
    if (!auth)
      return fail(auth.error());
    auto descriptor = records::parse_value(req.header("X-GL-Fetch"));
    const records::Value* url = descriptor ? descriptor->find("url") : nullptr;
    if (!url || !url->is_string())
      return fail("invalid fetch request");
    FetchRequest fetch;
    fetch.url = url->as_string();
    if (const records::Value* m = descriptor->find("method"); m && m->is_string())
      fetch.method = m->as_string();
    if (const records::Value* h = descriptor->find("headers"); h && h->is_array())
      for (const records::Value& pair : h->as_array())
        if (pair.is_array() && pair.as_array().size() == 2 && pair.as_array()[0].is_string() &&
            pair.as_array()[1].is_string())
          fetch.headers.emplace_back(pair.as_array()[0].as_string(),
                                     pair.as_array()[1].as_string());
    fetch.body = req.body;

    auto pipe = std::make_shared<ProxyPipe>();
    fetch.stop = pipe->stop.get_token();
    {
      std::lock_guard lock(mutex);
      if (stopping)
        return fail("the program is shutting down");
      proxies.insert(pipe);
    }
    pipe->worker = std::thread([this, pipe, auth = *auth, fetch = std::move(fetch)]() mutable {
      auto result = fetch_within_scope(
          upstream, auth, std::move(fetch),
          [&](const HttpUrl& final_url, const UpstreamHead& head) {
            std::lock_guard lock(pipe->mutex);
            pipe->final_url = final_url;
            pipe->head = head;
            pipe->cv.notify_all();
            return !pipe->cancelled;
          },
          [&](std::string_view piece) {
            std::unique_lock lock(pipe->mutex);
            pipe->cv.wait(lock, [&] { return pipe->cancelled || pipe->bytes < kProxyBufferBytes; });
            if (pipe->cancelled)
              return false;
            pipe->chunks.emplace_back(piece);
            pipe->bytes += piece.size();
            pipe->cv.notify_all();
            return true;
          });
      std::lock_guard lock(pipe->mutex);
      if (!result && !pipe->cancelled)
        pipe->error = result.error();
      pipe->finished = true;
      pipe->cv.notify_all();
    });

    std::unique_lock lock(pipe->mutex);
    pipe->cv.wait(lock, [&] { return pipe->head || pipe->finished; });
    if (!pipe->head) {
      const std::string error = pipe->error.value_or("empty upstream response");
      if (const auto target = parse_http_url(url->as_string()))
        logging::warn(kLogTarget, "[http] 请求失败: {}", target->origin());
      lock.unlock();
      release(pipe);
      return fail(error);
    }
    records::Writer w;
    w.begin_object();
    w.key("status");
    w.number(static_cast<std::int64_t>(pipe->head->status));
    w.key("statusText");
    w.string(pipe->head->reason);
    w.key("url");
    w.string(pipe->final_url->href());
    w.key("headers");
    w.begin_array();
    // The body is passed on as it arrives, so its announced length still holds unless the body
    // was decoded on the way (the interface reports download progress against it).
    const bool decoded =
        std::any_of(pipe->head->headers.begin(), pipe->head->headers.end(),
                    [](const auto& h) { return lower(h.first) == "content-encoding"; });
    for (const auto& [name, value] : pipe->head->headers) {
      const std::string n = lower(name);
      if ((n == "content-length" && decoded) || n == "transfer-encoding" || n == "connection" ||
          n == "content-encoding" || n == "keep-alive")
        continue;
      w.begin_array();
      w.string(name);
      w.string(value);
      w.end_array();
    }
    w.end_array();
    w.end_object();
    lock.unlock();
    HttpServerReply res;
    private_headers(res);
    res.set_header("X-GL-Head", percent_encode(w.text()));
    res.content_type = "application/octet-stream";
    auto released = std::make_shared<OnRelease>([this, pipe] { release(pipe); });
    res.stream = [pipe, released](const HttpChunkWriter& write) {
      for (;;) {
        std::string piece;
        {
          std::unique_lock l(pipe->mutex);
          pipe->cv.wait(l,
                        [&] { return !pipe->chunks.empty() || pipe->finished || pipe->cancelled; });
          if (pipe->chunks.empty())
            return !pipe->error && !pipe->cancelled; // a cut body must not look complete
          while (!pipe->chunks.empty()) {
            piece += pipe->chunks.front();
            pipe->chunks.pop_front();
          }
          pipe->bytes = 0;
          pipe->cv.notify_all();
        }
        if (!write(piece))
          return false;
      }
    };
    return res;
  }

  void release(const std::shared_ptr<ProxyPipe>& pipe) {
    pipe->cancel_and_join();
    std::lock_guard lock(mutex);
    proxies.erase(pipe);
  }

  HttpServerReply serve_asset(const HttpServerRequest& req) const {
    auto resolved = resolve_asset(context.assets, req.path);
    if (!resolved)
      return HttpServerReply::text(404, resolved.error(), "text/plain");
    HttpServerReply res;
    res.set_header("Content-Security-Policy", csp);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-cache");
    const AssetEntry& entry = *resolved->entry;
    const std::string type(resolved->media_type);
    const std::string_view accept = req.header("Accept-Encoding");
    res.content_type = type;
    // The stored brotli stream goes out as it is to a client that accepts it.
    if (context.assets.compressed() && accept.find("br") != std::string_view::npos) {
      res.set_header("Content-Encoding", "br");
      res.set_header("Vary", "Accept-Encoding");
      res.body.assign(reinterpret_cast<const char*>(entry.stored.data()), entry.stored.size());
      return res;
    }
    auto bytes = context.assets.contents(entry);
    if (!bytes)
      return HttpServerReply::text(500, bytes.error(), "text/plain");
    res.body.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return res;
  }

  // Every request: the Host and, under the reserved prefix, the origin and the window's token
  // first; then the endpoint, or the pages.
  HttpServerReply handle(const HttpServerRequest& req) {
    if (!host_allowed(req))
      return forbidden();
    if (!std::string_view(req.path).starts_with(kPrefix)) {
      if (req.method == "GET" || req.method == "HEAD")
        return serve_asset(req);
      return HttpServerReply::text(404, "", "");
    }
    const auto window = origin_allowed(req) ? window_of(req) : std::nullopt;
    if (!window)
      return forbidden();
    const std::string_view path = req.path;
    if (req.method == "POST" && path == "/__gl/invoke")
      return handle_invoke(req, *window);
    if (req.method == "POST" && path == "/__gl/batch")
      return handle_batch(req, *window);
    if (req.method == "GET" && path == "/__gl/events")
      return handle_events(*window);
    if (req.method == "POST" && path == "/__gl/http")
      return handle_http(req, *window);
    if (req.method == "GET" && path == "/__gl/window") {
      HttpServerReply res = json_reply(200, "{\"label\":" + json_string(*window) + "}");
      private_headers(res);
      return res;
    }
    RouteHandler route;
    {
      std::lock_guard lock(mutex);
      if (const auto it = routes.find(std::make_pair(req.method, req.path)); it != routes.end())
        route = it->second;
    }
    HttpServerReply res;
    if (route) {
      RouteReply reply = route(*window, req.body);
      res = HttpServerReply::text(reply.status, std::move(reply.body),
                                  reply.content_type == "application/json" ? kJsonType
                                                                           : reply.content_type);
    } else {
      res.status = 404;
    }
    private_headers(res);
    return res;
  }
};

Bridge::Bridge(const AppContext& context, CommandInvoker& invoker, UpstreamClient& upstream,
               BridgeOptions options)
    : impl_(std::make_unique<Impl>(context, invoker, upstream, options)) {}

Bridge::~Bridge() {
  stop();
}

std::expected<void, std::string> Bridge::start() {
  Impl& d = *impl_;
  platform::HttpServerOptions server_options;
  server_options.port = d.options.port;
  server_options.max_connections = d.options.threads;
  server_options.max_body_bytes = std::min(kSmallBodyBytes, d.options.max_request_bytes);
  server_options.check_head = [&d](const HttpServerRequest& head) { return d.check_head(head); };
  auto server = platform::start_loopback_http_server(
      server_options, [&d](const HttpServerRequest& req) { return d.handle(req); });
  if (!server) {
    logging::error(kLogTarget, "界面服务无法监听 127.0.0.1:{}", d.options.port);
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(d.options.port) +
                           " (is another copy of the program running?)");
  }
  d.server = std::move(*server);
  d.port = d.server->port();
  {
    std::lock_guard lock(d.mutex);
    d.started = true;
  }
  logging::info(kLogTarget, "界面服务已启动: http://127.0.0.1:{}", d.port.load());
  return {};
}

void Bridge::stop() {
  Impl& d = *impl_;
  std::set<std::shared_ptr<Waiter>> waiting;
  std::set<std::shared_ptr<ProxyPipe>> proxies;
  std::set<std::shared_ptr<BatchFrames>> batches;
  {
    std::unique_lock lock(d.mutex);
    if (d.stopping)
      return;
    d.stopping = true;
    // Bounded: a facility waiting on the ended event loop, or a dialog left open, must not hold
    // the exit.
    d.facility_done.wait_for(lock, std::chrono::seconds(1), [&d] { return d.in_facility == 0; });
    waiting = d.waiting;
    proxies = d.proxies;
    batches = d.batches;
  }
  d.hub.shutdown();
  for (const auto& w : waiting)
    w->set(std::unexpected(std::string("the program is shutting down")));
  // Transfers still running end now, stalled or not; their pages see the answers cut.
  for (const auto& p : proxies)
    p->cancel();
  for (const auto& b : batches) {
    std::lock_guard lock(b->mutex);
    b->closed = true;
    b->cv.notify_all();
  }
  if (d.server)
    d.server->stop();
}

std::uint16_t Bridge::port() const {
  return impl_->port.load();
}

std::string Bridge::origin() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::string Bridge::launch_url(std::string_view token) const {
  return origin() + "/#gl=" + std::string(token);
}

WindowTokens& Bridge::windows() {
  return impl_->tokens;
}
EventHub& Bridge::events() {
  return impl_->hub;
}
const AppContext& Bridge::context() const {
  return impl_->context;
}

void Bridge::set_facility(std::string name, FacilityHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->facilities[std::move(name)] = std::move(handler);
}

void Bridge::set_command_facility(std::string name) {
  std::lock_guard lock(impl_->mutex);
  impl_->command_facilities.insert(std::move(name));
}

void Bridge::add_route(std::string method, std::string path, RouteHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[std::make_pair(std::move(method), std::string(kPrefix) + path)] =
      std::move(handler);
}

void Bridge::set_call_observer(
    std::function<void(std::string_view window, std::string_view command)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

void Bridge::call(std::string_view window, std::string_view command, std::string args,
                  InvokeReply reply) {
  impl_->call(window, command, std::move(args), std::move(reply));
}

InvokeResult Bridge::call_and_wait(std::string_view window, std::string_view command,
                                   std::string args) {
  return impl_->call_and_wait(window, command, std::move(args));
}

} // namespace gridlune::app

#pragma once
// The interface bridge: a loopback HTTP server that serves the embedded interface and carries
// the page's calls into the core.
//
//   GET  any path        the embedded assets (resolve_asset), with a strict content policy
//   POST /__gl/invoke    {"cmd","args"} -> {"ok":result} | {"err":"text"}; no time-out: an
//                        answer later than `defer_after` is {"pending":"id"}, and the answer
//                        itself comes on the window's event stream as {"reply":"id","ok"|"err"}
//                        (so a long command never holds one of the page's few connections)
//   POST /__gl/batch     several invokes in one exchange, answered as binary frames (batch.hpp)
//   GET  /__gl/events    the window's events as NDJSON lines, with heartbeats
//   POST /__gl/http      the HTTP facility within the allow list, the body streamed back
//   GET  /__gl/window    {"label"}: the calling window's label
//
// Every request must name us in Host (127.0.0.1:PORT or localhost:PORT); every /__gl/ request
// must come from our origin (when it says where it comes from) and carry its window's token in
// the X-GL-Token header. Anything else gets 403 without detail.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gridlune/app/app_context.hpp"
#include "gridlune/app/event_hub.hpp"
#include "gridlune/app/http_proxy.hpp"
#include "gridlune/app/invoker.hpp"
#include "gridlune/app/window_tokens.hpp"
#include "gridlune/records/value.hpp"

namespace gridlune::app {

inline constexpr std::uint16_t kDefaultBridgePort = 47317;
inline constexpr std::string_view kTokenHeader = "X-GL-Token";

struct BridgeOptions {
  std::uint16_t port = kDefaultBridgePort; // 0: any free port
  // Also how soon a closed page's stream is noticed.
  std::chrono::milliseconds heartbeat{5000};
  std::chrono::milliseconds defer_after{500};
  EventQueueLimits queue_limits;
  std::size_t threads = 32;
  std::size_t max_request_bytes = std::size_t{512} << 20;
};

// One call of a facility command, after the permission test.
struct FacilityCall {
  std::string_view window;
  std::string_view command; // without the facility
  const records::Value& args;
  const Authorization& auth;
};
// The answer, or nullopt when the facility has no such command.
using FacilityHandler = std::function<std::optional<InvokeResult>(const FacilityCall&)>;

// A private endpoint under /__gl/ (token-checked like the others): the window label and the
// request body in, {status, content type, body} out.
struct RouteReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};
using RouteHandler = std::function<RouteReply(std::string_view window, const std::string& body)>;

class Bridge {
public:
  Bridge(const AppContext& context, CommandInvoker& invoker, UpstreamClient& upstream,
         BridgeOptions options = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Binds 127.0.0.1 and starts serving. Fails with a text naming the address when the port is
  // taken or cannot be bound.
  std::expected<void, std::string> start();
  // Ends every stream, waits for the server's threads. Idempotent.
  void stop();

  std::uint16_t port() const;
  // http://127.0.0.1:PORT
  std::string origin() const;
  // The address that opens the interface in window `token`'s window.
  std::string launch_url(std::string_view token) const;

  WindowTokens& windows();
  EventHub& events();
  const AppContext& context() const;

  // Installs (or replaces) the handler of a facility `plugin:<name>|...`.
  void set_facility(std::string name, FacilityHandler handler);
  // Hands the commands of facility `name` (once permitted) to the command layer, under their
  // full name `plugin:<name>|<command>`: for facilities whose work runs long and answers later.
  void set_command_facility(std::string name);
  // Adds the endpoint /__gl/<path> for `method` ("GET" or "POST"); before start() only.
  void add_route(std::string method, std::string path, RouteHandler handler);
  // Told of every command a window calls (program and facility commands alike).
  void set_call_observer(std::function<void(std::string_view window, std::string_view command)>);

  // The path of POST /__gl/invoke without HTTP: the permission test, the facility or the
  // command layer, and the not-found texts. `reply` is called exactly once.
  void call(std::string_view window, std::string_view command, std::string args_json,
            InvokeReply reply);
  // The same, waiting for the answer.
  InvokeResult call_and_wait(std::string_view window, std::string_view command,
                             std::string args_json);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// {"ok":result} or {"err":"text"}
std::string invoke_reply_json(const InvokeResult& result);

} // namespace gridlune::app

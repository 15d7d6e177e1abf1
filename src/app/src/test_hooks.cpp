/*
 * Keeps requests through the platform's HTTP client on this computer and lets tests see and steer
 * the program. A process-wide gate refuses hosts that are not loopback and records their origins;
 * bridge routes report those origins and the commands each window called, and send events a test
 * asks for. An environment variable can supply the answer of the file dialog. Separately,
 * with_service_map wraps an upstream client so that requests to chosen origins go to others
 * instead.
 */
#include "gridlune/app/test_hooks.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "gridlune/app/facilities.hpp"
#include "gridlune/app/url.hpp"
#include "gridlune/platform/http_client.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::app {
namespace {

struct CallLog {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>, std::less<>> calls;
};

// The origins of the refused requests, for the whole process (the gate is one per process).
struct OutsideRequests {
  std::mutex mutex;
  std::vector<std::string> origins; // in the order first asked
};

// Built on first use, which C++ makes thread-safe. The gate and the reporting route share this one
// object, and both take its mutex.
OutsideRequests& outside_requests() {
  static OutsideRequests kept;
  return kept;
}

// A colon in the host means IPv6, which needs brackets so that its own colons are not read as the
// port's. Port 443 is dropped from an https origin but kept on an http one, where 80 is the
// default.
std::string origin_of(const platform::HttpUrl& url) {
  const bool ipv6 = url.host.find(':') != std::string::npos;
  std::string origin = url.scheme + "://" + (ipv6 ? "[" + url.host + "]" : url.host);
  const std::uint16_t default_port = url.scheme == "https" ? 443 : 80;
  if (url.port != default_port)
    origin += ":" + std::to_string(url.port);
  return origin;
}

void keep_requests_on_this_computer() {
  platform::set_http_request_gate([](const platform::HttpUrl& url) -> std::optional<std::string> {
    // An empty optional lets the request go; a text refuses it and gives the reason.
    if (platform::is_loopback_host(url.host))
      return std::nullopt;
    const std::string origin = origin_of(url);
    {
      auto& kept = outside_requests();
      std::lock_guard lock(kept.mutex);
      // An origin is listed once however often it is asked for, while the line on stderr is
      // written for every refusal.
      if (std::ranges::find(kept.origins, origin) == kept.origins.end())
        kept.origins.push_back(origin);
    }
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kRefusedOutsideRequest.size()),
                 kRefusedOutsideRequest.data(), origin.c_str());
    std::fflush(stderr);
    return "the test build sends no request off this computer (" + origin + ")";
  });
}

// An origin of the service map: scheme://host[:port], nothing after it but an optional "/".
std::optional<HttpUrl> map_origin(std::string_view text) {
  auto url = parse_http_url(text);
  // parse_http_url turns an absent path into "/", so an origin passes with or without the closing
  // slash, and one with a path such as /v1 does not.
  if (!url || !url->userinfo.empty() || url->path != "/" || !url->query.empty() ||
      !url->fragment.empty())
    return std::nullopt;
  return url;
}

class MappedUpstream final : public UpstreamClient {
public:
  MappedUpstream(std::unique_ptr<UpstreamClient> inner,
                 std::vector<std::pair<HttpUrl, HttpUrl>> map)
      : inner_(std::move(inner)), map_(std::move(map)) {}

  std::expected<void, std::string>
  send(const UpstreamRequest& request, const std::function<bool(const UpstreamHead&)>& on_head,
       const std::function<bool(std::string_view)>& on_body) override {
    const std::string origin = request.url.origin();
    // The first matching pair wins, and its target is not looked up again: with A=B and B=C, a
    // request for A goes to B. Path, query and headers travel unchanged.
    for (const auto& [from, to] : map_) {
      if (from.origin() != origin)
        continue;
      UpstreamRequest mapped = request;
      mapped.url.scheme = to.scheme;
      mapped.url.host = to.host;
      mapped.url.port = to.port;
      return inner_->send(mapped, on_head, on_body);
    }
    return inner_->send(request, on_head, on_body);
  }

private:
  std::unique_ptr<UpstreamClient> inner_;
  std::vector<std::pair<HttpUrl, HttpUrl>> map_;
};

} // namespace

std::expected<std::unique_ptr<UpstreamClient>, std::string>
with_service_map(std::unique_ptr<UpstreamClient> inner, std::string_view map) {
  std::vector<std::pair<HttpUrl, HttpUrl>> pairs;
  std::size_t at = 0;
  while (at < map.size()) {
    if (map[at] == ' ' || map[at] == '\t' || map[at] == '\n') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(map.find_first_of(" \t\n", at), map.size());
    const std::string_view pair = map.substr(at, end - at);
    at = end;
    const std::size_t eq = pair.find('=');
    const auto from = eq == std::string_view::npos ? std::nullopt : map_origin(pair.substr(0, eq));
    const auto to = eq == std::string_view::npos ? std::nullopt : map_origin(pair.substr(eq + 1));
    // One bad pair fails the whole map, so a mistyped entry cannot quietly leave its requests
    // going to the original service.
    if (!from || !to)
      return std::unexpected("not a pair of origins FROM=TO: " + std::string(pair));
    pairs.emplace_back(*from, *to);
  }
  if (pairs.empty())
    return inner;
  return std::make_unique<MappedUpstream>(std::move(inner), std::move(pairs));
}

void install_test_hooks(Bridge& bridge) {
  keep_requests_on_this_computer();
  bridge.add_route("GET", "test/outside-requests", [](std::string_view, const std::string&) {
    records::Writer w;
    w.begin_array();
    auto& kept = outside_requests();
    std::lock_guard lock(kept.mutex);
    for (const auto& origin : kept.origins)
      w.string(origin);
    w.end_array();
    return RouteReply{200, "application/json", w.take()};
  });
  // Shared by the observer and the route below, so the log lives as long as either of them is
  // kept.
  auto log = std::make_shared<CallLog>();
  bridge.set_call_observer([log](std::string_view window, std::string_view command) {
    std::lock_guard lock(log->mutex);
    log->calls[std::string(window)].emplace_back(command);
  });
  bridge.add_route("GET", "test/calls", [log](std::string_view, const std::string&) {
    records::Writer w;
    w.begin_object();
    std::lock_guard lock(log->mutex);
    for (const auto& [window, commands] : log->calls) {
      w.key(window);
      w.begin_array();
      for (const auto& c : commands)
        w.string(c);
      w.end_array();
    }
    w.end_object();
    return RouteReply{200, "application/json", w.take()};
  });
  bridge.add_route("POST", "test/emit", [&bridge](std::string_view, const std::string& body) {
    auto v = records::parse_value(body);
    const records::Value* event = v ? v->find("event") : nullptr;
    if (!event || !event->is_string() || !valid_event_name(event->as_string()))
      return RouteReply{400, "application/json", "{\"err\":\"invalid event\"}"};
    std::string payload = "null";
    // v is known to hold a value here, since event was found in it. An event without a payload
    // carries null, and a target that is not a string counts as no target.
    if (const records::Value* p = v->find("payload")) {
      records::Writer w;
      w.value(*p);
      payload = w.take();
    }
    if (const records::Value* t = v->find("target"); t && t->is_string())
      bridge.events().emit_to(t->as_string(), event->as_string(), payload);
    else
      bridge.events().emit(event->as_string(), payload);
    return RouteReply{200, "application/json", "{\"ok\":null}"};
  });
  // Read once, while the hooks are installed. When the variable is not set, no dialog facility is
  // installed here; when it is set but empty, open answers null.
  if (const char* answer = std::getenv("GRIDLUNE_TEST_DIALOG_RESULT")) {
    const std::string path = answer;
    bridge.set_facility("dialog", [path](const FacilityCall& c) -> std::optional<InvokeResult> {
      if (c.command != "open")
        return c.command == "message" || c.command == "save" ? std::optional<InvokeResult>("null")
                                                             : std::nullopt;
      if (path.empty())
        return "null";
      records::Writer w;
      w.string(path);
      return w.take();
    });
  }
}

} // namespace gridlune::app

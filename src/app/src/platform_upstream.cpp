#include "platform_upstream.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "gridlune/platform/http_client.hpp"

namespace gridlune::app {
namespace {

// The interface's requests through the system's HTTP client. Redirects come back as replies
// (the facility checks each hop against the allow list before it follows it); the reply's head
// is handed on as soon as it is whole, and its body piece by piece as it arrives, up to the limit.
class PlatformUpstream final : public UpstreamClient {
public:
  std::expected<void, std::string>
  send(const UpstreamRequest& request, const std::function<bool(const UpstreamHead&)>& on_head,
       const std::function<bool(std::string_view)>& on_body) override {
    platform::HttpRequest req;
    req.method = request.method;
    req.url = request.url.href();
    for (const auto& [name, value] : request.headers)
      req.headers.push_back({name, value});
    const bool typed = std::ranges::any_of(req.headers, [](const platform::HttpHeader& h) {
      return h.name.size() == 12 &&
             std::equal(h.name.begin(), h.name.end(), "content-type", [](char a, char b) {
               return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
             });
    });
    if (!request.body.empty() && !typed)
      req.headers.push_back({"Content-Type", "application/octet-stream"});
    req.body = request.body;
    req.follow_redirects = false;
    req.connect_timeout = std::chrono::seconds(30);
    req.total_timeout = std::chrono::seconds(300);
    req.max_response_bytes = kMaxUpstreamReplyBytes;
    req.stop = request.stop;
    // Set once the head has been handed on; false once a callback asked for no more.
    bool head_sent = false;
    bool wanted = true;
    const auto send_head = [&](const platform::HttpResponse& reply) {
      head_sent = true;
      UpstreamHead head;
      head.status = reply.status;
      for (const auto& h : reply.headers)
        head.headers.emplace_back(h.name, h.value);
      wanted = on_head(head);
    };
    req.body_sink = [&](std::string_view piece, const platform::HttpResponse& so_far) {
      if (!head_sent)
        send_head(so_far);
      if (wanted && !piece.empty())
        wanted = on_body(piece);
      return wanted;
    };

    auto reply = platform::http_request(req);
    if (!reply) {
      if (!wanted)
        return {}; // ended at the caller's asking
      return std::unexpected("error sending request for url (" + request.url.origin() +
                             "): " + reply.error().text);
    }
    if (!head_sent)
      send_head(*reply); // a reply without a body
    return {};
  }
};

} // namespace

std::unique_ptr<UpstreamClient> make_platform_upstream() {
  return std::make_unique<PlatformUpstream>();
}

} // namespace gridlune::app

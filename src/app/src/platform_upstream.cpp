#include "platform_upstream.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "gridlune/platform/http_client.hpp"

namespace gridlune::app {
namespace {

// The interface's requests through the system's HTTP client. Redirects come back as replies
// (the facility checks each hop against the allow list before it follows it); the reply is
// read whole, up to the limit, and then handed on.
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

    auto reply = platform::http_request(req);
    if (!reply)
      return std::unexpected("error sending request for url (" + request.url.origin() +
                             "): " + reply.error().text);
    UpstreamHead head;
    head.status = reply->status;
    for (auto& h : reply->headers)
      head.headers.emplace_back(std::move(h.name), std::move(h.value));
    if (!on_head(head))
      return {};
    if (!reply->body.empty())
      (void)on_body(reply->body);
    return {};
  }
};

} // namespace

std::unique_ptr<UpstreamClient> make_platform_upstream() {
  return std::make_unique<PlatformUpstream>();
}

} // namespace gridlune::app

/*
 * Carries out a single HTTP request with cpp-httplib and passes the response on while it arrives.
 * Each send builds its own client, so calls share no state. The head goes to on_head first, then
 * the body in pieces to on_body, and either may return false to end the transfer early, which
 * counts as success.
 */
#include "httplib_upstream.hpp"

#include <httplib.h>

namespace gridlune::app {
namespace {

class HttplibUpstream final : public UpstreamClient {
public:
  std::expected<void, std::string>
  send(const UpstreamRequest& request, const std::function<bool(const UpstreamHead&)>& on_head,
       const std::function<bool(std::string_view)>& on_body) override {
    httplib::Client client(request.url.origin());
    // fetch_within_scope follows redirects itself, since it has to check each new address; a
    // redirect followed in here would skip that check.
    client.set_follow_location(false);
    client.set_connection_timeout(30);
    client.set_read_timeout(120);
    client.set_write_timeout(120);
    client.set_keep_alive(false);
    client.enable_server_certificate_verification(true);

    httplib::Request req;
    req.method = request.method;
    req.path = request.url.path + request.url.query;
    for (const auto& [name, value] : request.headers)
      req.headers.emplace(name, value);
    req.body = request.body;
    if (!request.body.empty() && !req.has_header("Content-Type"))
      req.set_header("Content-Type", "application/octet-stream");
    bool stopped = false;
    req.response_handler = [&](const httplib::Response& res) {
      UpstreamHead head;
      head.status = res.status;
      head.reason = res.reason;
      for (const auto& [name, value] : res.headers)
        head.headers.emplace_back(name, value);
      if (!on_head(head)) {
        stopped = true;
        return false;
      }
      return true;
    };
    req.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
      if (!on_body(std::string_view(data, size))) {
        stopped = true;
        return false;
      }
      return true;
    };
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    // httplib also reports a failure when a handler returns false; stopped tells that wanted end
    // from a real error.
    if (!client.send(req, res, error) && !stopped)
      return std::unexpected("error sending request for url (" + request.url.href() +
                             "): " + httplib::to_string(error));
    return {};
  }
};

} // namespace

std::unique_ptr<UpstreamClient> make_httplib_upstream() {
  return std::make_unique<HttplibUpstream>();
}

} // namespace gridlune::app

// The hub transport over the system's HTTP client.
#include "gridlune/core/uploads/hub_transport.hpp"

namespace gridlune::core::uploads {

namespace {

// Copies a post into the platform client's request and the outcome back. It has no members, so
// posts running at once share nothing here.
class SystemHubTransport final : public HubTransport {
public:
  std::expected<HubReply, HubFailure> post(const HubPost& post) override {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = post.url;
    for (const auto& [name, value] : post.headers)
      request.headers.push_back({name, value});
    request.reader = post.body;
    // Without a reader the length is 0 whatever body_length says, so no bytes are announced that
    // nothing would supply.
    request.body_length = post.body != nullptr ? post.body_length : 0;
    request.connect_timeout = post.connect_timeout;
    request.total_timeout = post.total_timeout;
    request.max_response_bytes = kMaxHubReplyBytes;
    request.stop = post.stop;
    auto reply = platform::http_request(request);
    if (!reply) {
      HubFailure f;
      // Stages are matched by name, not cast, so the two enums need not keep the same order.
      switch (reply.error().stage) {
      case platform::HttpError::Stage::Client:
        f.stage = HubFailure::Stage::Client;
        break;
      case platform::HttpError::Stage::Request:
        f.stage = HubFailure::Stage::Request;
        break;
      case platform::HttpError::Stage::ReadBody:
        f.stage = HubFailure::Stage::ReadBody;
        break;
      }
      f.text = std::move(reply.error().text);
      f.status = reply.error().status;
      f.cancelled = reply.error().cancelled;
      return std::unexpected(std::move(f));
    }
    return HubReply{reply->status, std::move(reply->body)};
  }
};

} // namespace

std::shared_ptr<HubTransport> system_hub_transport() {
  // Built once, on the first call, even when threads race for it; later callers get the same
  // object.
  static const auto transport = std::make_shared<SystemHubTransport>();
  return transport;
}

} // namespace gridlune::core::uploads

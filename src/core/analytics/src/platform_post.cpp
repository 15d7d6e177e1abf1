/*
 * Builds the function that posts JSON for the analytics client and turns the platform's HTTP
 * result into a reply or a staged failure. The stop token is copied into the returned function and
 * handed to each request it makes.
 */
#include "gridlune/core/analytics/client.hpp"
#include "gridlune/platform/http_client.hpp"

namespace gridlune::core::analytics {

JsonPost platform_json_post(std::stop_token stop) {
  return [stop](const std::string& url,
                const std::string& body) -> std::expected<HttpReply, PostFailure> {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;
    request.connect_timeout = std::chrono::seconds(10);
    request.total_timeout = std::chrono::seconds(30);
    request.max_response_bytes = kMaxAnalyticsReplyBytes;
    request.stop = stop;
    auto reply = platform::http_request(request);
    if (!reply) {
      // Tested before the stage, so a cancelled request is reported as cancelled wherever it was
      // interrupted, even while the body was being read.
      if (reply.error().cancelled)
        return std::unexpected(PostFailure{PostFailure::Stage::Cancelled, reply.error().text});
      switch (reply.error().stage) {
      case platform::HttpError::Stage::Client:
        return std::unexpected(PostFailure{PostFailure::Stage::Client, reply.error().text});
      case platform::HttpError::Stage::ReadBody:
        // The status arrived: the reply is judged by it, with no body to read.
        return HttpReply{reply.error().status, std::string()};
      // Leaves the switch for the shared return below, which reports a transport failure.
      case platform::HttpError::Stage::Request:
        break;
      }
      return std::unexpected(PostFailure{PostFailure::Stage::Transport, reply.error().text});
    }
    return HttpReply{reply->status, std::move(reply->body)};
  };
}

} // namespace gridlune::core::analytics

// The hub transport over the system's HTTP client.
#include <memory>

#include "gridlune/core/picker/hub_upload.hpp"
#include "gridlune/platform/http_client.hpp"

namespace gridlune::core::picker {

namespace {

// Streams the part through the picker's reader, whose own reports drive the progress events.
class PartBody final : public platform::HttpBodyReader {
public:
  explicit PartBody(ProgressReader& reader) : reader_(reader) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    return reader_.read(buffer);
  }

private:
  ProgressReader& reader_;
};

// Copies a HubPost into a platform request and translates the outcome back, so callers of the
// transport never meet the platform's own error type. It has no fields, which lets callers share
// one object.
class SystemHubTransport final : public HubTransport {
public:
  std::expected<HubReply, HubFailure> post(const HubPost& post) override {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = post.url;
    for (const auto& [name, value] : post.headers)
      request.headers.push_back({name, value});
    PartBody body(*post.body);
    // The request keeps a plain pointer to this local adapter, so the adapter must stay in scope
    // until http_request has returned.
    request.reader = &body;
    request.body_length = post.body->total();
    request.connect_timeout = post.connect_timeout;
    request.total_timeout = post.total_timeout;
    auto reply = platform::http_request(request);
    if (!reply) {
      HubFailure f;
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
      return std::unexpected(std::move(f));
    }
    // The status is not judged here: a 401 goes back as an ordinary reply, and read_part_reply
    // turns it into the unauthorized flag.
    return HubReply{reply->status, std::move(reply->body)};
  }
};

} // namespace

std::shared_ptr<HubTransport> system_hub_transport() {
  // Built on the first call and handed out again afterwards. Initialization of a local static is
  // thread-safe, so concurrent first calls still get the same object.
  static const auto transport = std::make_shared<SystemHubTransport>();
  return transport;
}

} // namespace gridlune::core::picker

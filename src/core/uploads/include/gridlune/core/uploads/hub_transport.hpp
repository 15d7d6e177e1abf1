#pragma once
// One part upload's HTTP exchange with the hub service, as every uploader of the process
// performs it: a POST with a streamed body, whose reply is judged by the uploader's own rules.
//
// The exchange goes through a HubTransport, so the uploaders' envelope rules and texts are tested
// without a network and the same code runs over the system's HTTP client.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "gridlune/platform/http_client.hpp"

namespace gridlune::core::uploads {

// One POST with a streamed body, as the transport performs it.
// The hub answers an upload with a small JSON envelope; a longer reply is refused unread (its
// parse would cost many times its size).
inline constexpr std::uint64_t kMaxHubReplyBytes = std::uint64_t{4} << 20;

struct HubPost {
  std::string url; // with its query
  std::vector<std::pair<std::string, std::string>> headers;
  platform::HttpBodyReader* body = nullptr; // borrowed; sends exactly body_length bytes
  std::uint64_t body_length = 0;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{180'000};
  // A stop requested here ends the exchange at once (the failure is then `cancelled`).
  std::stop_token stop;
};

struct HubReply {
  int status = 0;
  std::string body; // the raw bytes of the reply body
};

// Where a transport failed: building the client, the exchange itself (connection, time-out,
// sending the body), or reading the reply body.
struct HubFailure {
  enum class Stage { Client, Request, ReadBody };
  Stage stage = Stage::Request;
  std::string text;
  int status = 0; // ReadBody only: the status that came before the body failed
  // The post's stop ended the exchange: not the hub's nor the part's fault.
  bool cancelled = false;
};

class HubTransport {
public:
  virtual ~HubTransport() = default;
  // Performs the POST; may be called from several threads at once.
  virtual std::expected<HubReply, HubFailure> post(const HubPost& request) = 0;
};

// The transport over the system's HTTP client.
std::shared_ptr<HubTransport> system_hub_transport();

} // namespace gridlune::core::uploads

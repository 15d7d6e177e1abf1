#pragma once
// What both HTTP backends share: checking a request before it is sent, handing out its body
// (length enforced, paced, progress reported) and keeping secrets out of error texts.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "gridlune/platform/http_client.hpp"
#include "gridlune/platform/http_url.hpp"

namespace gridlune::platform::http_detail {

// The parsed URL, or the Client-stage error (a malformed URL, credentials over plain http to
// another host, a body length that the reader cannot have).
std::expected<HttpUrl, HttpError> check_request(const HttpRequest& request);

// Hands out the request body piece by piece, whatever its source.
class BodyPump {
public:
  explicit BodyPump(const HttpRequest& request);

  std::uint64_t length() const noexcept { return length_; }
  std::uint64_t sent() const noexcept { return sent_; }

  // Fills the front of `out` with the next bytes (0 once the whole length is out), waiting
  // first as the rate limit asks and reporting progress after. A reader that fails, ends
  // early or runs long fails here; the text says which. A stop requested on the request ends
  // the wait and fails here too.
  std::expected<std::size_t, std::string> next(std::span<std::uint8_t> out);

  // Starts over for a resent body; false when the source cannot be read again.
  bool rewind() noexcept;

private:
  const HttpRequest& request_;
  std::uint64_t length_ = 0;
  std::uint64_t sent_ = 0;
  std::chrono::steady_clock::time_point started_{};
  bool pacing_started_ = false;
};

// The error of a request whose stop token ended it, at `stage`.
HttpError cancelled_error(HttpError::Stage stage = HttpError::Stage::Request, int status = 0);

// `text` with every secret of the request (its query, every header value) cut out.
std::string redact(std::string text, const HttpRequest& request);

// Headers whose value is a secret: Authorization, Cookie, and names that speak of a token or key.
bool is_secret_header(std::string_view name) noexcept;

// True for a header name, compared without regard to case.
bool header_is(std::string_view name, std::string_view wanted) noexcept;

// True when the reply announces (Content-Length) a body longer than the request accepts: such a
// reply is refused before any of its body is read.
bool announced_too_large(const HttpResponse& response, const HttpRequest& request) noexcept;

// The text of a refused reply body.
std::string too_large_text(const HttpRequest& request);

} // namespace gridlune::platform::http_detail

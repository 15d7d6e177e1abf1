#pragma once
// Blocking HTTP requests through the system's client (libcurl; WinHTTP on Windows).
//
// One call is one exchange: connect and total time-outs, a request body given whole or streamed
// from a reader with a declared length (sent with Content-Length, paced to an optional rate,
// with progress reports), and the reply's status, headers and whole body (or its pieces handed
// on as they arrive).
//
// Secrets: error texts never carry the URL, its query or a header value, and a request that
// carries credentials (an Authorization header, or `carries_credentials`) is refused unless it
// goes to https or to this computer. Redirects are followed only for GET and HEAD (and not at
// all when the request says so); proxies are never used for loopback hosts.
//
// Cancelling: a request may carry a stop token. A stop requested from any thread, before or
// during the exchange, ends it promptly (a stalled server, a paced body or a slow reply alike)
// and the request fails with `cancelled` set; a stop after the reply is complete changes nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gridlune/platform/http_url.hpp"

namespace gridlune::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

// A streamed request body. read() fills the front of `buffer` and returns how many bytes it
// wrote, 0 at the end; an error text aborts the request.
class HttpBodyReader {
public:
  virtual ~HttpBodyReader() = default;
  virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) = 0;
};

// Called with (bytes of the body handed to the connection so far, declared length).
using HttpProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

struct HttpResponse;
// Called after each piece of the reply's body arrives: its size, and the reply so far (status
// and headers of the final response, the body up to now).
using HttpReceiveProgress = std::function<void(std::size_t chunk, const HttpResponse& so_far)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url; // absolute http(s) URL, query included (see append_query)
  std::vector<HttpHeader> headers;

  // The body: `reader` with `body_length` bytes, else `body` (borrowed), else none. A POST
  // without a body is sent with Content-Length 0. A reader that ends before `body_length`
  // or offers more fails the request.
  std::string_view body;
  HttpBodyReader* reader = nullptr;
  std::uint64_t body_length = 0;
  HttpProgress progress;
  // Body bytes per second at most, averaged from the first byte; 0: unpaced.
  std::uint64_t rate_limit = 0;

  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  HttpReceiveProgress receive_progress;
  // Takes the reply's body as it arrives, instead of the response keeping it: first an empty
  // piece as soon as the final response's head is whole, then each piece of its body, each with
  // the reply so far (status and headers; its body stays empty). False ends the exchange, which
  // then fails as cancelled. The body's limit still holds.
  std::function<bool(std::string_view piece, const HttpResponse& head)> body_sink;
  // A longer reply body fails the request at the body-reading stage.
  std::uint64_t max_response_bytes = 64ull << 20;
  // Set when the URL itself carries a secret (a token in the query).
  bool carries_credentials = false;
  // GET and HEAD follow redirects unless this is false: the reply is then the redirect itself,
  // for callers that check every hop before they follow it.
  bool follow_redirects = true;
  // Ends the exchange when a stop is requested (see the top of this file).
  std::stop_token stop;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers; // of the final response, in order, names as received
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpError {
  // Client: the request could not be set up (or was refused before sending); Request: the
  // exchange failed before a whole status and header block arrived (connection, time-out, the
  // body could not be sent); ReadBody: the reply's body could not be read (status known).
  enum class Stage { Client, Request, ReadBody };
  Stage stage = Stage::Request;
  std::string text;
  int status = 0;         // ReadBody only
  bool timed_out = false; // a time-out ended the exchange
  bool cancelled = false; // the request's stop token ended (or prevented) the exchange
};

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request);

// A look at every request of the process before anything of it is sent: given its parsed URL,
// a text refuses the request, which then fails at the Client stage with that text. Redirects
// that the client follows by itself (GET and HEAD) are not shown to it. One gate per process,
// set before the first request; the program's test build keeps its requests on this computer
// with it, and nothing else sets one. An empty function removes it.
using HttpRequestGate = std::function<std::optional<std::string>(const HttpUrl& url)>;
void set_http_request_gate(HttpRequestGate gate);

// Query value encodings. Percent: ASCII letters, digits and "-._~" unchanged. Form
// (application/x-www-form-urlencoded): letters, digits and "*-._" unchanged, space as "+".
// Every other byte becomes "%" and two upper-case hexadecimal digits.
enum class QueryEncoding { Percent, Form };
std::string percent_encode(std::string_view text);
std::string form_encode(std::string_view text);

// `url` with the pairs appended as its query ("?" or "&" first, as the URL needs), keys and
// values encoded as `encoding` says.
std::string append_query(std::string_view url,
                         std::span<const std::pair<std::string, std::string>> pairs,
                         QueryEncoding encoding = QueryEncoding::Form);

} // namespace gridlune::platform

#pragma once
// A small HTTP/1.1 client for tests of our loopback servers, on every system: well-formed
// requests, or any bytes at all for the tests of what a server refuses; replies plain or
// chunked, their body handed on piece by piece as it arrives when asked.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gridlune::testkit {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;
  HttpHeaderList headers;
  std::string body;      // empty when an on_body callback took it
  bool complete = false; // the body arrived as announced (a cut chunked body is not)
  // The first value of header `name` (any case); empty when there is none.
  std::string header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// Called with each piece of the body as it arrives; false stops reading (the connection closes).
using BodyPieces = std::function<bool(std::string_view piece)>;

// Sends `raw` as it is to 127.0.0.1:`port` and reads one reply (interim 1xx replies skipped).
// nullopt when the server closed the connection, or sent nothing readable, within `timeout`.
std::optional<HttpReply>
raw_http_exchange(std::uint16_t port, std::string_view raw, const BodyPieces& on_body = nullptr,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A request `method` `target` with `headers` (Host 127.0.0.1:PORT added unless given) and
// `body` (Content-Length added for a body or a POST).
std::optional<HttpReply> http_call(std::uint16_t port, std::string_view method,
                                   std::string_view target, const HttpHeaderList& headers = {},
                                   std::string_view body = {}, const BodyPieces& on_body = nullptr);

// Undoes percent-encoding (encodeURIComponent's form).
std::string percent_decoded(std::string_view text);

} // namespace gridlune::testkit

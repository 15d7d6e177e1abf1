// The HTTP client over WinHTTP.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "../http_exchange.hpp"
#include "gridlune/platform/http_client.hpp"
#include "gridlune/support/propagate.hpp"
#include "wide.hpp"

namespace gridlune::platform {

namespace {

using Clock = std::chrono::steady_clock;
using http_detail::BodyPump;
using windows::narrow;
using windows::widen;

class Handle {
public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr)
      WinHttpCloseHandle(h_);
  }
  // A copy would close the same handle a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }

private:
  HINTERNET h_;
};

// The request handle, which a stop requested on the request closes from the stopping thread:
// closing the handle is how a synchronous WinHTTP call in progress is ended. The handle is closed
// exactly once, by the stop or at the end of the exchange, whichever comes first; after that
// get() gives a null handle, which every WinHTTP call refuses.
class RequestHandle {
public:
  // If the stop was requested already, the callback runs inside this constructor and the object
  // starts out with a null handle. The test of req after construction covers that as well as a
  // failed open.
  RequestHandle(HINTERNET h, const std::stop_token& stop) : h_(h) {
    if (h_ != nullptr)
      on_stop_.emplace(stop, Closer{this});
  }
  // The callback holds a bare pointer to this object, so it must be gone before the mutex and the
  // handle are.
  ~RequestHandle() {
    on_stop_.reset(); // waits for a close in progress on the stopping thread
    close();
  }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  HINTERNET get() {
    std::lock_guard lock(mutex_);
    return h_;
  }
  explicit operator bool() {
    std::lock_guard lock(mutex_);
    return h_ != nullptr;
  }

private:
  struct Closer {
    RequestHandle* self;
    void operator()() const noexcept { self->close(); }
  };
  // Taking the handle and clearing it under one lock lets just one of two racing threads see it
  // non-null. The close itself runs outside the lock, so get() on the other thread doesn't wait
  // for it.
  void close() noexcept {
    HINTERNET h = nullptr;
    {
      std::lock_guard lock(mutex_);
      h = h_;
      h_ = nullptr;
    }
    if (h != nullptr)
      WinHttpCloseHandle(h);
  }

  std::mutex mutex_;
  HINTERNET h_;
  std::optional<std::stop_callback<Closer>> on_stop_;
};

// The number stays in the text, so a code that falls to the default can still be told apart. A
// time-out reads "operation timed out (os error 12002)".
std::string winhttp_text(DWORD code) {
  std::string_view what;
  switch (code) {
  case ERROR_WINHTTP_TIMEOUT:
    what = "operation timed out";
    break;
  case ERROR_WINHTTP_CANNOT_CONNECT:
    what = "could not connect to the server";
    break;
  case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    what = "could not resolve host name";
    break;
  case ERROR_WINHTTP_CONNECTION_ERROR:
    what = "the connection with the server was reset or ended";
    break;
  case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    what = "the server's response could not be parsed";
    break;
  case ERROR_WINHTTP_SECURE_FAILURE:
    what = "TLS error: the server's certificate is not valid";
    break;
  case ERROR_WINHTTP_OPERATION_CANCELLED:
    what = "the operation was cancelled";
    break;
  case ERROR_WINHTTP_REDIRECT_FAILED:
    what = "the redirection failed";
    break;
  case ERROR_WINHTTP_INVALID_URL:
  case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    what = "invalid URL";
    break;
  default:
    what = "WinHTTP error";
    break;
  }
  return std::string(what) + " (os error " + std::to_string(code) + ")";
}

// What remains of the total time, at least 1 ms, as WinHTTP's DWORD milliseconds.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // A passed deadline gives a negative count, and WinHTTP can take 0 as "no limit", hence the
  // floor of 1. With 2.5 ms left the result is 2; 40 ms past the deadline it is 1.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, 0x7FFFFFFF));
}

// Splits the CRLF-separated block into name and value pairs, in order, with repeated names kept as
// separate entries. Only the first colon divides a line, so "Date: 10:15" gives "Date" and
// "10:15". Lines without a colon, such as the empty one that ends the block, are dropped.
std::vector<HttpHeader> parse_raw_headers(std::string_view raw) {
  std::vector<HttpHeader> out;
  bool first = true;
  while (!raw.empty()) {
    const auto eol = raw.find("\r\n");
    std::string_view line = raw.substr(0, eol);
    raw = eol == std::string_view::npos ? std::string_view{} : raw.substr(eol + 2);
    if (first) { // the status line
      first = false;
      continue;
    }
    const auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos)
      continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    out.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return out;
}

} // namespace

// Runs one exchange from start to end on the calling thread: request head, body from the pump,
// reply head, reply body. A stop closes the request handle from another thread, which makes the
// WinHTTP call in progress fail here; the token then tells that cancellation from a real failure.
// A reply with an error status such as 404 is still a response, not an HttpError.
std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request) {
  GL_TRY_RETURN(parsed, http_detail::check_request(request));
  if (request.stop.stop_requested())
    return std::unexpected(http_detail::cancelled_error());
  const Clock::time_point deadline = Clock::now() + request.total_timeout;
  HttpError error;
  // The stop is checked first because a handle closed by it fails with an ordinary WinHTTP code. A
  // failure after the deadline counts as a time-out whatever its code, since the shrinking limits
  // may surface as another error.
  const auto fail = [&](HttpError::Stage stage, DWORD code, int status = 0) {
    if (request.stop.stop_requested())
      return std::unexpected(http_detail::cancelled_error(stage, status));
    error.stage = stage;
    error.status = status;
    error.timed_out = code == ERROR_WINHTTP_TIMEOUT || Clock::now() >= deadline;
    error.text = http_detail::redact(winhttp_text(code), request);
    return std::unexpected(error);
  };

  // A proxy on another machine would take a loopback address to mean itself, so these hosts are
  // reached directly.
  const bool loopback = is_loopback_host(parsed->host);
  // Session, connection and request are declared in this order so that they are closed in reverse,
  // children before their parents.
  Handle session(WinHttpOpen(
      nullptr, loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    return fail(HttpError::Stage::Client, GetLastError());
  // No network traffic happens yet; the host is contacted when the request is sent, so a failure
  // here belongs to the Client stage.
  Handle connection(WinHttpConnect(session.get(), widen(parsed->host).c_str(),
                                   static_cast<INTERNET_PORT>(parsed->port), 0));
  if (!connection)
    return fail(HttpError::Stage::Client, GetLastError());
  const std::wstring method = widen(request.method);
  const std::wstring target = widen(parsed->target);
  // The path and query go out as check_request returned them, without WinHTTP escaping characters
  // in them.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  if (parsed->scheme == "https")
    flags |= WINHTTP_FLAG_SECURE;
  RequestHandle req(WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags),
                    request.stop);
  if (!req)
    return fail(HttpError::Stage::Client, GetLastError());

  // For other methods, or when following is off, a 3xx reply comes back to the caller as the
  // response. A followed redirect may not go from https down to http.
  const bool get_like = request.method == "GET" || request.method == "HEAD";
  DWORD redirects = get_like && request.follow_redirects
                        ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                        : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  // Run again before each write and each wait, so the limits shrink with the time left. With 30 s
  // in total and 10 s to connect, the first call sets 10 s for resolving and connecting and 30 s
  // for sending and receiving; after 25 s all of them are 5 s.
  const auto set_timeouts = [&] {
    const int left = remaining_ms(deadline);
    const int connect = std::min<int>(left, static_cast<int>(std::clamp<std::int64_t>(
                                                request.connect_timeout.count(), 1, 0x7FFFFFFF)));
    WinHttpSetTimeouts(req.get(), connect, connect, left, left);
    // Waiting for the reply's headers has a time-out of its own.
    DWORD response = static_cast<DWORD>(left);
    WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response,
                     sizeof response);
  };

  BodyPump pump(request);
  std::wstring headers;
  for (const auto& h : request.headers)
    headers += widen(h.name) + L": " + widen(h.value) + L"\r\n";
  // WinHTTP takes the length as a DWORD. A body of 5 GiB doesn't fit, so it is announced by a
  // header, "Content-Length: 5368709120", and the truncated value is replaced by the marker that
  // tells WinHTTP to ignore it.
  DWORD total = static_cast<DWORD>(pump.length());
  if (pump.length() > 0xFFFFFFFFull) {
    headers += L"Content-Length: " + std::to_wstring(pump.length()) + L"\r\n";
    total = WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH;
  }
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(req.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return fail(HttpError::Stage::Client, GetLastError());

  set_timeouts();
  // Only the head goes out here, with the body's length announced; the body follows through
  // WinHttpWriteData.
  if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          total, 0))
    return fail(HttpError::Stage::Request, GetLastError());
  // Used for sending first and again for receiving, and so also the upper bound of one read.
  std::vector<std::uint8_t> buffer(std::size_t{256} * 1024);
  while (pump.sent() < pump.length()) {
    auto n = pump.next(buffer);
    // This error comes from the body's source, not from WinHTTP, so there is no code to hand to
    // fail; the stop has to be checked here separately.
    if (!n) {
      if (request.stop.stop_requested())
        return std::unexpected(http_detail::cancelled_error());
      error.stage = HttpError::Stage::Request;
      error.text = http_detail::redact("request body could not be sent: " + n.error(), request);
      return std::unexpected(error);
    }
    // One call may take fewer bytes than offered, so the rest is offered again from off.
    std::size_t off = 0;
    while (off < *n) {
      set_timeouts();
      DWORD written = 0;
      if (!WinHttpWriteData(req.get(), buffer.data() + off, static_cast<DWORD>(*n - off), &written))
        return fail(HttpError::Stage::Request, GetLastError());
      off += written;
    }
  }
  set_timeouts();
  if (!WinHttpReceiveResponse(req.get(), nullptr))
    return fail(HttpError::Stage::Request, GetLastError());

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail(HttpError::Stage::Request, GetLastError());
  response.status = static_cast<int>(status);
  // The first query is expected to fail and only reports the bytes needed, terminator included;
  // the second reports them without it. A block of 99 characters gives 200, then 198, and the
  // resize leaves 99.
  size = 0;
  WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      response.headers = parse_raw_headers(narrow(raw));
    }
  }
  // The header queries above don't report their failures, so a stop at that point would otherwise
  // pass for a reply without headers.
  if (!req) // closed by a stop while the headers were read
    return std::unexpected(http_detail::cancelled_error());

  // A HEAD reply may announce a Content-Length but carries no body, which the loop below would
  // take for a connection that closed early. The sink isn't called for it.
  if (request.method == "HEAD")
    return response;
  if (http_detail::announced_too_large(response, request)) {
    error.stage = HttpError::Stage::ReadBody;
    error.status = response.status;
    error.text = http_detail::too_large_text(request);
    return std::unexpected(error);
  }
  // The head goes to the body's receiver as soon as it is whole.
  if (request.body_sink && !request.body_sink({}, response))
    return std::unexpected(
        http_detail::cancelled_error(HttpError::Stage::ReadBody, response.status));
  std::uint64_t received = 0;
  for (;;) {
    set_timeouts();
    // Waits for what has arrived and takes no more than that: a read of a larger size would wait
    // for the buffer to fill, and a body handed on as it arrives would come in large lumps.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(req.get(), &available))
      return fail(HttpError::Stage::ReadBody, GetLastError(), response.status);
    // With 300,000 bytes available this asks for 262,144, with 700 for 700. With none it still
    // asks for 1, because the read that returns 0 bytes is what ends the loop.
    const DWORD wanted = std::clamp<DWORD>(available, 1, static_cast<DWORD>(buffer.size()));
    DWORD got = 0;
    if (!WinHttpReadData(req.get(), buffer.data(), wanted, &got))
      return fail(HttpError::Stage::ReadBody, GetLastError(), response.status);
    if (got == 0) {
      // A connection that ends early is not always reported as an error.
      const auto length = response.header("Content-Length");
      // With "1000" announced and 740 received, the body is incomplete. A reply without the
      // header, such as a chunked one, can't be checked this way.
      if (length && *length != std::to_string(received)) {
        error.stage = HttpError::Stage::ReadBody;
        error.status = response.status;
        error.text = "the connection closed before the whole response body arrived";
        return std::unexpected(error);
      }
      break;
    }
    // Checked before the piece is handed on, so neither the sink nor the body gets more than the
    // limit. At a limit of 1000 with 900 received, 100 more pass and 101 are refused whole.
    if (received + got > request.max_response_bytes) {
      error.stage = HttpError::Stage::ReadBody;
      error.status = response.status;
      error.text = http_detail::too_large_text(request);
      return std::unexpected(error);
    }
    received += got;
    // With a sink, response.body stays empty. A sink that returns false ends the exchange as
    // cancelled.
    if (request.body_sink) {
      if (!request.body_sink(std::string_view(reinterpret_cast<const char*>(buffer.data()), got),
                             response))
        return std::unexpected(
            http_detail::cancelled_error(HttpError::Stage::ReadBody, response.status));
    } else {
      response.body.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    // Reports the size of this piece, not the running total, and only after the piece was
    // delivered.
    if (request.receive_progress)
      request.receive_progress(got, response);
  }
  return response;
}

} // namespace gridlune::platform

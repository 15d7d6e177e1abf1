// The HTTP client over libcurl.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "../http_exchange.hpp"
#include "gridlune/platform/http_client.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::platform {

namespace {

using http_detail::BodyPump;

struct CurlDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// The static is initialised once even when several threads make their first request together. A
// failure is remembered too, so later requests fail without another try.
bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// What one request shares with its curl callbacks, which receive it as their user pointer. The
// callbacks record here why they aborted, because curl itself reports only that a callback failed;
// http_request reads the flags once the transfer is over. The request and pump are borrowed and
// must outlive the transfer.
struct Exchange {
  const HttpRequest* request = nullptr;
  BodyPump* pump = nullptr;
  HttpResponse response;
  bool in_headers = false;   // a status line arrived; its header block is not complete yet
  bool headers_done = false; // a complete header block of a final response arrived
  bool too_large = false;
  bool sink_stopped = false; // the body sink asked for no more
  std::uint64_t received = 0;
  bool follows_redirects = false;
  // Why the request body could not be produced; empty when nothing went wrong there.
  std::string body_error;
};

// Called by curl with one complete header line at a time, including the status line and the blank
// line that ends a block. Returning n continues; returning 0 makes curl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): start its header block afresh.
    ex.response.headers.clear();
    ex.response.status = 0;
    const auto space = line.find(' ');
    // In "HTTP/1.1 200 OK" the space is at index 8 and the digits at 9 to 11, so at least 12
    // characters are needed. A shorter line leaves the status at 0.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      int code = 0;
      for (std::size_t i = space + 1; i < space + 4; ++i)
        code = code * 10 + (line[i] - '0');
      ex.response.status = code;
    }
    ex.in_headers = true;
    ex.headers_done = false;
    return n;
  }
  if (line.empty()) {
    // An interim reply such as 100 or 103 also ends with a blank line but does not complete the
    // response.
    if (ex.in_headers && ex.response.status >= 200)
      ex.headers_done = true;
    ex.in_headers = false;
    // A redirect that is followed delivers no body; any other reply announcing a body beyond the
    // limit is refused before its body is read.
    const bool followed = ex.follows_redirects && ex.response.status >= 300 &&
                          ex.response.status < 400 && ex.response.header("Location").has_value();
    if (ex.headers_done && !followed &&
        http_detail::announced_too_large(ex.response, *ex.request)) {
      ex.too_large = true;
      return 0; // aborts the transfer
    }
    // The head goes to the body's receiver as soon as it is whole.
    if (ex.headers_done && !followed && ex.request->body_sink &&
        !ex.request->body_sink({}, ex.response)) {
      ex.sink_stopped = true;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    ex.response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return n;
}

// Receives the body piece by piece and passes it to the sink or, without one, collects it in the
// response. Returning less than n aborts the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // Catches bodies whose length was not announced. With a limit of 100 and 90 received, a piece of
  // 20 is refused whole, while one of 10 still passes.
  if (ex.received + n > ex.request->max_response_bytes) {
    ex.too_large = true;
    return 0; // aborts the transfer
  }
  ex.received += n;
  if (ex.request->body_sink) {
    if (!ex.request->body_sink(std::string_view(data, n), ex.response)) {
      ex.sink_stopped = true;
      return 0;
    }
  } else {
    ex.response.body.append(data, n);
  }
  // Reported only after the piece was accepted.
  if (ex.request->receive_progress)
    ex.request->receive_progress(n, ex.response);
  return n;
}

// Fills curl's buffer with the next part of the request body, at most size * count bytes.
// Returning 0 tells curl that the body is complete.
std::size_t on_read(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  auto n = ex.pump->next(std::span(reinterpret_cast<std::uint8_t*>(data), size * count));
  if (!n) {
    // Kept for http_request, since curl's own error says only that a callback aborted.
    ex.body_error = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

// curl asks for this when it must send the body again, for example after a reused connection
// turned out to be dead. Only going back to the start is supported.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto& ex = *static_cast<Exchange*>(user);
  if (offset == 0 && origin == SEEK_SET && ex.pump->rewind())
    return CURL_SEEKFUNC_OK;
  return CURL_SEEKFUNC_CANTSEEK;
}

// Runs the transfer on a multi handle of its own, so that a stop requested on the request wakes
// the wait at once instead of at curl's next progress tick. Returns the transfer's result, or
// nothing when the stop ended it.
std::optional<CURLcode> perform(CURL* c, const std::stop_token& stop) {
  // No stop can ever arrive, so the plain blocking call does without the multi handle.
  if (!stop.stop_possible())
    return curl_easy_perform(c);
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK)
    return CURLE_OUT_OF_MEMORY;
  // Stays empty when the loop is left because of a stop, which is how the caller recognises it.
  std::optional<CURLcode> result;
  {
    CURLM* m = multi.get();
    // Ends (waiting for a wake-up in flight) before the multi handle goes.
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
    for (;;) {
      // Checked on every round. A wake-up that arrives between this check and the poll below is
      // not lost, because curl makes the next poll return at once.
      if (stop.stop_requested())
        break;
      int running = 0;
      if (const CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
      int queued = 0;
      bool done = false;
      // Empties curl's message queue; the transfer's real result arrives only here, not from
      // curl_multi_perform.
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done)
        break;
      if (running == 0) {
        result = CURLE_RECV_ERROR; // ended without a result: not expected from curl
        break;
      }
      // The 1000 ms is only an upper bound: socket activity, curl's own timers or the stop
      // callback end the wait sooner.
      if (const CURLMcode mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr); mc != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
    }
  }
  // The easy handle belongs to the caller and is used afterwards, so it is detached before the
  // multi handle is cleaned up.
  curl_multi_remove_handle(multi.get(), c);
  return result;
}

// Joins curl's general text for the code with the specific message from the error buffer, if there
// is one, as "general: specific".
std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') {
    std::string_view d(detail);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r'))
      d.remove_suffix(1);
    // Avoids printing the same sentence twice when the buffer holds just the general text.
    if (d != text) {
      text += ": ";
      text += d;
    }
  }
  return text;
}

} // namespace

// Runs one exchange on a fresh easy handle: checks the request, builds the header list, sets the
// options, performs the transfer and turns the outcome into a response or an HttpError. An HTTP
// error status such as 404 is still a response; errors are for exchanges that did not complete.
// The call blocks, and the body source, sink and progress function run inside it.
std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request) {
  GL_TRY_RETURN(parsed, http_detail::check_request(request));
  const auto client_error = [](std::string text) {
    return std::unexpected(HttpError{HttpError::Stage::Client, std::move(text), 0, false});
  };
  if (!global_init())
    return client_error("the HTTP library could not be initialised");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl)
    return client_error("the HTTP library could not create a client");
  CURL* c = curl.get();

  // curl keeps plain pointers to the objects from here to the header list, so they must stay in
  // place until the transfer is over.
  BodyPump pump(request);
  Exchange ex;
  ex.request = &request;
  ex.pump = &pump;
  char detail[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const auto add_header = [&headers](const std::string& line) {
    // Appending returns the list's head, normally the pointer already held. It is released before
    // the reset, which would otherwise free the list just extended. On failure null comes back and
    // the old list stays owned.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  bool content_type = false;
  bool ok = true;
  for (const auto& h : request.headers) {
    content_type = content_type || http_detail::header_is(h.name, "Content-Type");
    // curl reads "Name:" without a value as a request to drop that header; "Name;" is its form for
    // sending one with an empty value.
    ok = ok && add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // curl's own additions that a caller did not ask for: no "Expect: 100-continue" and no
  // form Content-Type on a POST.
  ok = ok && add_header("Expect:");
  // The empty form removes curl's default, so it is added only when the caller gave no
  // Content-Type, whatever the case of the name.
  if (!content_type)
    ok = ok && add_header("Content-Type:");
  if (!ok)
    return client_error("out of memory");

  const bool has_body = request.reader != nullptr || !request.body.empty();
  const bool get_like = request.method == "GET" || request.method == "HEAD";
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  // Keeps curl from using signals for timeouts, which would affect the other threads of the
  // process.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  // No Accept-Encoding is sent and nothing is decompressed, so the size limit and the progress
  // count apply to the body as the server sent it.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
  // on_header needs this to tell a redirect curl will follow from one that is the final answer.
  // Methods other than GET and HEAD get the 3xx reply itself.
  ex.follows_redirects = get_like && request.follow_redirects;
  if (get_like && request.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  // Proxy settings from the environment would otherwise send a request for this machine through
  // the proxy.
  if (is_loopback_host(parsed->host))
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (request.method == "HEAD") {
    // Without this curl would wait for the body that a HEAD reply's Content-Length describes but
    // does not carry.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH" ||
             has_body) {
    // Makes curl take the body from on_read. Other methods that come this way use the same
    // machinery and replace only the method word.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(pump.length()));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &ex);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, on_seek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &ex);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    if (request.method != "POST")
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // A stop requested before the start ends the call without opening a connection.
  if (request.stop.stop_requested())
    return std::unexpected(http_detail::cancelled_error());
  const std::optional<CURLcode> performed = perform(c, request.stop);
  // A transfer that finished successfully wins over a stop that came too late to interrupt it; the
  // response is then returned as usual.
  if (!performed || (*performed != CURLE_OK && request.stop.stop_requested())) {
    // Whatever else went wrong, the stop ended this exchange.
    if (ex.headers_done)
      return std::unexpected(
          http_detail::cancelled_error(HttpError::Stage::ReadBody, ex.response.status));
    return std::unexpected(http_detail::cancelled_error());
  }
  const CURLcode code = *performed;
  // Checked before the code, because curl reports the sink's refusal as a write error.
  if (ex.sink_stopped)
    return std::unexpected(
        http_detail::cancelled_error(HttpError::Stage::ReadBody, ex.response.status));
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = static_cast<int>(status);
    return std::move(ex.response);
  }
  HttpError error;
  error.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  // The recorded causes come first: for both of them curl's code would name only the failed
  // callback.
  if (!ex.body_error.empty()) {
    error.text = "request body could not be sent: " + ex.body_error;
  } else if (ex.too_large) {
    error.text = http_detail::too_large_text(request);
  } else {
    error.text = describe(code, detail);
  }
  // Once the final headers are in, the failure belongs to reading the body: a timeout halfway
  // through a 200 reply carries that stage and status 200. A request body that could not be
  // produced is excluded, even if the server had already answered.
  if (ex.headers_done && ex.body_error.empty()) {
    error.stage = HttpError::Stage::ReadBody;
    error.status = ex.response.status;
  }
  // Applied last, so that it covers whichever text was chosen above, curl's detail included.
  error.text = http_detail::redact(std::move(error.text), request);
  return std::unexpected(std::move(error));
}

} // namespace gridlune::platform

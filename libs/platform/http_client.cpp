/*
 * Encodes text for URLs, checks a request before it is sent, hands out its body in pieces and cuts
 * secrets out of error texts. check_request parses the URL first, applies the method, header and
 * credential rules to it, and asks the process-wide gate last. BodyPump keeps its place in sent_,
 * which the length check, the pacing and the progress report all use. The gate can be replaced
 * while requests run, so its pointer is read and written under g_gate_mutex.
 */
#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "gridlune/platform/http_client.hpp"
#include "gridlune/support/propagate.hpp"
#include "http_exchange.hpp"

namespace gridlune::platform {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kCancelledText[] = "the request was cancelled";

bool is_alnum(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void put_escaped(std::string& out, unsigned char c) {
  out.push_back('%');
  // High half first: byte 0xE9 picks entries 14 and 9 and comes out as "%E9".
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::mutex g_gate_mutex;
std::shared_ptr<const HttpRequestGate> g_gate; // guarded by g_gate_mutex

// Returns a copy of the pointer, so the caller runs the gate without holding the lock and the gate
// stays alive even if it is replaced meanwhile.
std::shared_ptr<const HttpRequestGate> current_gate() {
  std::lock_guard lock(g_gate_mutex);
  return g_gate;
}

} // namespace

void set_http_request_gate(HttpRequestGate gate) {
  // An empty function is stored as a null pointer, which check_request takes as "no gate".
  auto kept = gate ? std::make_shared<const HttpRequestGate>(std::move(gate)) : nullptr;
  std::lock_guard lock(g_gate_mutex);
  g_gate = std::move(kept);
}

// With repeated headers the first match wins.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (http_detail::header_is(h.name, name))
      return h.value;
  }
  return std::nullopt;
}

// Works byte by byte, so a UTF-8 character gives one escape per byte: C3 A9 becomes "%C3%A9". A
// space becomes "%20".
std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Without the cast a byte above 0x7F could be negative where char is signed, and put_escaped
    // needs a value of 0 to 255 to index kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out.push_back(ch);
    else
      put_escaped(out, c);
  }
  return out;
}

// Differs from percent_encode in three characters: a space becomes "+", "*" stays as it is and "~"
// is escaped.
std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out.push_back(ch);
    else if (c == ' ')
      out.push_back('+');
    else
      put_escaped(out, c);
  }
  return out;
}

std::string append_query(std::string_view url,
                         std::span<const std::pair<std::string, std::string>> pairs,
                         QueryEncoding encoding) {
  std::string out(url);
  if (pairs.empty())
    return out;
  const auto encode = encoding == QueryEncoding::Form ? form_encode : percent_encode;
  char sep = url.find('?') == std::string_view::npos ? '?' : '&';
  // A URL that already ends in "?" or "&" needs no separator before the first pair: "/p?" plus a=1
  // gives "/p?a=1", while "/p?x=2" gives "/p?x=2&a=1".
  if (sep == '&' && (out.back() == '?' || out.back() == '&'))
    sep = '\0';
  for (const auto& [key, value] : pairs) {
    if (sep != '\0')
      out.push_back(sep);
    sep = '&';
    out += encode(key);
    out.push_back('=');
    out += encode(value);
  }
  return out;
}

namespace http_detail {

bool header_is(std::string_view name, std::string_view wanted) noexcept {
  return name.size() == wanted.size() &&
         std::equal(name.begin(), name.end(), wanted.begin(),
                    [](char a, char b) { return lower(a) == lower(b); });
}

bool announced_too_large(const HttpResponse& response, const HttpRequest& request) noexcept {
  const auto length = response.header("Content-Length");
  if (!length || length->empty())
    return false;
  std::uint64_t n = 0;
  for (const char c : *length) {
    if (c < '0' || c > '9')
      return false; // not a length: the body is measured as it arrives
    // Tests whether adding this digit would pass the limit before n grows. With a limit of 1000,
    // "1001" stops at its last digit: n is 100, and (1000 - 1) / 10 is 99.
    if (n > (request.max_response_bytes - static_cast<std::uint64_t>(c - '0')) / 10)
      return true;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Still needed after the loop: with a limit of 5, the text "7" gets through the test above and
  // is refused here.
  return n > request.max_response_bytes;
}

std::string too_large_text(const HttpRequest& request) {
  return "response body exceeds " + std::to_string(request.max_response_bytes) + " bytes";
}

// Both check_request and redact rely on this, so a name added here also makes its requests need
// https or a loopback host. The last two tests match anywhere in the name, as in "X-Api-Key".
bool is_secret_header(std::string_view name) noexcept {
  std::string lowered(name);
  std::ranges::transform(lowered, lowered.begin(), lower);
  return lowered == "authorization" || lowered == "proxy-authorization" || lowered == "cookie" ||
         lowered.find("token") != std::string::npos || lowered.find("key") != std::string::npos;
}

std::expected<HttpUrl, HttpError> check_request(const HttpRequest& request) {
  const auto refuse = [](std::string text) {
    return std::unexpected(HttpError{HttpError::Stage::Client, std::move(text), 0, false});
  };
  auto url = parse_http_url(request.url);
  if (!url)
    return refuse(url.error());
  // all_of is true for an empty text, hence the separate test. Lowercase methods such as "get" are
  // refused, not converted.
  if (request.method.empty() ||
      !std::ranges::all_of(request.method, [](char c) { return c >= 'A' && c <= 'Z'; }))
    return refuse("invalid HTTP method");
  bool credentials = request.carries_credentials;
  for (const auto& h : request.headers) {
    if (is_secret_header(h.name))
      credentials = true;
    // A line break inside a name or value would end the header early and let the rest pass as
    // another header.
    const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    if (h.name.empty() || std::ranges::any_of(h.name, bad) || std::ranges::any_of(h.value, bad) ||
        h.name.find(':') != std::string::npos)
      return refuse("invalid header");
  }
  // Either the caller's flag or one secret header is enough to demand https; plain http is left
  // for loopback hosts.
  if (credentials && url->scheme != "https" && !is_loopback_host(url->host))
    return refuse("credentials are only sent over https or to this computer");
  // The gate sees the parsed URL, and only of requests that passed the other checks. A text it
  // returns becomes the error.
  if (const auto gate = current_gate()) {
    if (auto refused = (*gate)(*url))
      return refuse(std::move(*refused));
  }
  return *url;
}

HttpError cancelled_error(HttpError::Stage stage, int status) {
  HttpError e;
  e.stage = stage;
  e.text = kCancelledText;
  e.status = status;
  e.cancelled = true;
  return e;
}

// Keeps a reference, so the request must outlive the pump. A reader's length is the declared one;
// an in-memory body is measured.
BodyPump::BodyPump(const HttpRequest& request)
    : request_(request), length_(request.reader ? request.body_length : request.body.size()) {}

// A reader cannot be wound back, so once some of its bytes are out the body cannot be resent.
bool BodyPump::rewind() noexcept {
  if (request_.reader != nullptr && sent_ > 0)
    return false;
  sent_ = 0;
  return true;
}

std::expected<std::size_t, std::string> BodyPump::next(std::span<std::uint8_t> out) {
  const std::uint64_t left = length_ - sent_;
  if (left == 0 || out.empty())
    return 0;
  // The smaller value is taken in 64 bits before narrowing, so a huge body is not cut short where
  // size_t is 32 bits.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
  const std::uint64_t rate = request_.rate_limit;
  if (rate != 0) {
    // Small pieces keep the pace even: about 20 per second.
    want = static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 20, 1, want));
  }
  std::size_t got = 0;
  if (request_.reader != nullptr) {
    GL_TRY_RETURN(n, request_.reader->read(out.first(want)));
    // Passing this 0 on would look like the normal end of the body to the caller.
    if (*n == 0)
      return std::unexpected(std::string("request body ended before its declared length"));
    // Never counts more than was asked for, so sent_ cannot pass length_.
    got = std::min(*n, want);
  } else {
    got = want;
    std::copy_n(request_.body.data() + sent_, got, out.data());
  }
  if (rate != 0) {
    const auto now = std::chrono::steady_clock::now();
    if (!pacing_started_) {
      pacing_started_ = true;
      started_ = now;
    }
    // Each piece leaves no earlier than its share of the time since the first one.
    const auto due = started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(static_cast<double>(sent_ + got) /
                                                                  static_cast<double>(rate)));
    if (due > now) {
      if (request_.stop.stop_possible()) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // Nothing notifies this local condition variable; the false predicate leaves only the due
        // time or a stop request to end the wait.
        cv.wait_until(lock, request_.stop, due, [] { return false; });
      } else {
        std::this_thread::sleep_until(due);
      }
    }
  }
  // Comes before sent_ grows, so a cancelled piece is neither counted nor reported as progress.
  if (request_.stop.stop_requested())
    return std::unexpected(std::string(kCancelledText));
  sent_ += got;
  if (request_.reader != nullptr && sent_ == length_) {
    // The declared end must be the reader's end too.
    std::array<std::uint8_t, 1> probe{};
    GL_TRY_RETURN(more, request_.reader->read(probe));
    if (*more != 0)
      return std::unexpected(std::string("request body is longer than its declared length"));
  }
  if (request_.progress)
    request_.progress(sent_, length_);
  return got;
}

std::string redact(std::string text, const HttpRequest& request) {
  const auto cut = [&text](std::string_view secret) {
    // An empty secret would match at the same place forever, and cutting one or two characters
    // would garble unrelated text.
    if (secret.size() < 3)
      return;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos))
      text.replace(pos, secret.size(), "***");
  };
  // Goes from the longest text to the shortest: once a single value was replaced, the whole URL or
  // query would no longer match.
  cut(request.url);
  if (const auto q = request.url.find('?'); q != std::string::npos) {
    const std::string_view query = std::string_view(request.url).substr(q + 1);
    cut(query);
    std::size_t start = 0;
    // The bound includes size() so that an empty last pair is still a valid substr; the last round
    // sets start to size() + 1 and ends the loop.
    while (start <= query.size()) {
      const auto amp = std::min(query.find('&', start), query.size());
      const auto pair = query.substr(start, amp - start);
      if (const auto eq = pair.find('='); eq != std::string_view::npos)
        cut(pair.substr(eq + 1));
      start = amp + 1;
    }
  }
  for (const auto& h : request.headers) {
    if (!is_secret_header(h.name))
      continue;
    cut(h.value);
    if (const auto space = h.value.find(' '); space != std::string::npos)
      cut(std::string_view(h.value).substr(space + 1)); // the token of "Bearer <token>"
  }
  return text;
}

} // namespace http_detail
} // namespace gridlune::platform

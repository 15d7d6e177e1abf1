/*
 * Builds short texts for messages: HTTP status lines, quoted forms of raw bytes and cut-down
 * previews. The functions that take raw bytes first pass them through utf8_lossy, so the loops
 * that follow can step by decoded length without a malformed case. The results are therefore for
 * display: a byte replaced by U+FFFD cannot be recovered from them.
 */
#include "gridlune/support/reply_text.hpp"

#include <cstdint>
#include <utility>

#include "gridlune/support/text.hpp"

namespace gridlune::support {

namespace {

constexpr std::pair<int, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

} // namespace

// Scans the table from the top. The returned view points at a string literal, so it stays valid
// for the whole run.
std::optional<std::string_view> http_reason_phrase(int status) noexcept {
  for (const auto& [code, phrase] : kReasons) {
    if (code == status)
      return phrase;
  }
  return std::nullopt;
}

// An unlisted code still gives a text: 299 becomes "299 <unknown status code>".
std::string http_status_text(int status) {
  std::string out = std::to_string(status);
  out += ' ';
  out += http_reason_phrase(status).value_or("<unknown status code>");
  return out;
}

// Walks the text by code point, not by byte, so the bytes of a multi-byte character are not
// mistaken for control characters.
std::string debug_quoted(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    // The text is well-formed (lossy-decoded above): every sequence decodes.
    const auto seq = decode_utf8(text, i);
    const std::uint32_t cp = seq.code_point;
    const std::size_t n = seq.length;
    switch (cp) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case 0:
      out += "\\0";
      break;
    default:
      if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
        out += "\\u{";
        if (cp >= 0x10)
          out.push_back(kHex[cp >> 4]);
        out.push_back(kHex[cp & 0xF]);
        out.push_back('}');
      } else {
        out.append(text, i, n);
      }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

// The quotes keep an empty text, Some(""), apart from an absent one, None.
std::string debug_optional(const std::optional<std::string>& text) {
  if (!text)
    return "None";
  return "Some(" + debug_quoted(*text) + ")";
}

std::string first_chars(std::string_view raw, std::size_t count) {
  const std::string text = utf8_lossy(raw);
  std::size_t i = 0;
  // Counts code points, so the cut cannot split a character: with count 2, "aéb" stops at i = 3,
  // after one byte for 'a' and two for 'é'. A shorter text is returned whole.
  for (std::size_t chars = 0; chars < count && i < text.size(); ++chars) {
    i += decode_utf8(text, i).length;
  }
  return text.substr(0, i);
}

} // namespace gridlune::support

#pragma once
// Pieces of the error texts that describe a service's reply: the HTTP status with its reason
// phrase, an optional reply message in its quoted debug form, and the head of a reply body.
// Every uploader and the token refresher build their failure texts from these, so the texts
// read the same everywhere.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gridlune::support {

// The standard reason phrase of an HTTP status code ("OK", "Unauthorized", "Bad Gateway"), or
// nothing for a code that has none.
std::optional<std::string_view> http_reason_phrase(int status) noexcept;

// "<code> <phrase>": "200 OK", "401 Unauthorized"; a code without a standard phrase shows
// "<unknown status code>" as its phrase.
std::string http_status_text(int status);

// The text in double quotes with debug escapes: \" \\ \n \r \t \0, and every other control
// character as \u{hex} (lowercase, no padding). Other characters, non-ASCII included, are kept.
// Invalid UTF-8 is first decoded leniently (U+FFFD).
std::string debug_quoted(std::string_view text);

// None for an absent text, else Some(<debug_quoted text>).
std::string debug_optional(const std::optional<std::string>& text);

// The first `count` characters (not bytes) of the text, invalid UTF-8 decoded leniently first.
std::string first_chars(std::string_view text, std::size_t count);

} // namespace gridlune::support

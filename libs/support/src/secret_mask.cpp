/*
 * Replaces secrets in a text with a fixed mask. Three finders scan the same unchanged text and
 * append byte ranges to one shared list: exact known values, values that follow a telling name,
 * and runs shaped like a JWT. The ranges may overlap and arrive out of order, so mask_secrets
 * sorts and merges them before it copies the rest of the text around the masks.
 */
#include "gridlune/support/secret_mask.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace gridlune::support {

namespace {

// A masked byte range of the text, [begin, end).
struct Span {
  std::size_t begin;
  std::size_t end;
};

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_base64url(char c) {
  return is_word(c) || c == '-';
}

// Characters a bearer credential or an unquoted token value may hold (RFC 6750 b64token).
bool is_token_char(char c) {
  return is_base64url(c) || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

// `word` must be in lower case, since the text alone is folded. `at` must not exceed text.size(),
// or the unsigned subtraction wraps.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size())
    return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i])
      return false;
  return true;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
    ++at;
  return at;
}

// The value after a name: optional closing quote of the name, blanks, the separator, blanks and
// an optional opening quote. Returns the value's span, or nothing when no separator follows.
bool value_after_name(std::string_view text, std::size_t at, std::string_view separators,
                      bool header_value, Span& out) {
  if (at < text.size() && (text[at] == '"' || text[at] == '\''))
    ++at;
  at = skip_blanks(text, at);
  if (at >= text.size() || separators.find(text[at]) == std::string_view::npos)
    return false;
  at = skip_blanks(text, at + 1);
  char quote = 0;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    quote = text[at];
    ++at;
  }
  std::size_t end = at;
  if (quote != 0) {
    // A quoted value runs to the matching quote or the line's end. A backslash takes the next
    // character with it, so in "a\"b" the escaped quote does not end the value.
    while (end < text.size() && text[end] != quote && text[end] != '\n' && text[end] != '\r') {
      if (text[end] == '\\' && end + 1 < text.size())
        ++end;
      ++end;
    }
  } else if (header_value) {
    // A header value may hold blanks, as in "Bearer abc", so it runs to a delimiter instead of the
    // first non-token character. Trailing blanks are then given back.
    while (end < text.size() &&
           std::string_view("\r\n,;&}\"'").find(text[end]) == std::string_view::npos)
      ++end;
    while (end > at && (text[end - 1] == ' ' || text[end - 1] == '\t'))
      --end;
  } else {
    while (end < text.size() && is_token_char(text[end]))
      ++end;
  }
  // An empty value yields no span, so no mask is put where nothing stood.
  if (end == at)
    return false;
  out = {at, end};
  return true;
}

void find_named_values(std::string_view text, std::vector<Span>& spans) {
  static constexpr std::array<std::string_view, 5> kNames{
      "accesstoken", "refreshtoken", "access_token", "refresh_token", "password"};
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A name must start at a word boundary: "mypassword" is passed over, while the name in
    // "\"password\"" is found because a quote is not a word character.
    if (i > 0 && is_word(text[i - 1]))
      continue;
    if (starts_with_nocase(text, i, "authorization")) {
      const std::size_t after = i + 13;
      Span s{};
      if ((after >= text.size() || !is_word(text[after])) &&
          value_after_name(text, after, ":=", true, s))
        spans.push_back(s);
      // Moves on by one character, not past the value, so a "Bearer" inside it is found again; the
      // merge in mask_secrets absorbs the overlap.
      continue;
    }
    if (starts_with_nocase(text, i, "bearer")) {
      std::size_t at = i + 6;
      if (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        at = skip_blanks(text, at);
        std::size_t end = at;
        while (end < text.size() && is_token_char(text[end]))
          ++end;
        if (end > at)
          spans.push_back({at, end});
      }
      continue;
    }
    for (const auto name : kNames) {
      if (!starts_with_nocase(text, i, name))
        continue;
      const std::size_t after = i + name.size();
      if (after < text.size() && is_word(text[after]))
        continue;
      Span s{};
      if (value_after_name(text, after, ":=", false, s))
        spans.push_back(s);
      break;
    }
  }
}

void find_jwts(std::string_view text, std::vector<Span>& spans) {
  for (std::size_t i = text.find("eyJ"); i != std::string_view::npos; i = text.find("eyJ", i + 1)) {
    // Starting in the middle of a longer base64url run would not be the start of a token.
    if (i > 0 && is_base64url(text[i - 1]))
      continue;
    std::size_t end = i;
    int dots = 0;
    while (end < text.size() && (is_base64url(text[end]) || text[end] == '.')) {
      if (text[end] == '.')
        ++dots;
      ++end;
    }
    // Two dots mean the three parts of a JWT; "eyJhbc.def" has one dot and is left alone.
    if (dots >= 2)
      spans.push_back({i, end});
  }
}

void find_known(std::string_view text, std::span<const std::string> known,
                std::vector<Span>& spans) {
  for (const auto& secret : known) {
    // Short values would match ordinary text. This also keeps out the empty string, which find
    // would match at the same position forever.
    if (secret.size() < 8)
      continue;
    for (std::size_t at = text.find(secret); at != std::string_view::npos;
         at = text.find(secret, at + secret.size()))
      spans.push_back({at, at + secret.size()});
  }
}

} // namespace

std::string mask_secrets(std::string_view text, std::span<const std::string> known) {
  std::vector<Span> spans;
  find_known(text, known, spans);
  find_named_values(text, spans);
  find_jwts(text, spans);
  if (spans.empty())
    return std::string(text);
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  bool masking = false; // out ends with a mask that covers the text up to `at`
  for (const auto& s : spans) {
    // In "Authorization: Bearer abcdefgh" the spans are [15, 30) and [22, 30): the second starts
    // before `at` = 30, so one mask covers both. The max keeps a nested, shorter span from moving
    // `at` back. Without the `masking` test, a first span at 0 would be taken as already masked.
    if (masking && s.begin <= at) {
      at = std::max(at, s.end);
      continue;
    }
    out.append(text.substr(at, s.begin - at));
    out.append(kMaskedSecret);
    at = s.end;
    masking = true;
  }
  out.append(text.substr(at));
  return out;
}

} // namespace gridlune::support

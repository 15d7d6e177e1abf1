/*
 * Masks secrets in a copy of a text in three passes: known values, then the string values of token
 * keys, then anything shaped like a JSON Web Token.
 */
#include "gridlune/core/auth/secret_scrub.hpp"

#include <array>

namespace gridlune::core::auth {

namespace {

constexpr std::string_view kMask = "***";

// `secret` must not be empty, which the 4-byte minimum in scrub_secrets ensures. The search
// resumes behind the mask, so inserted text is not matched again.
void replace_all(std::string& text, std::string_view secret) {
  for (auto pos = text.find(secret); pos != std::string::npos;
       pos = text.find(secret, pos + kMask.size()))
    text.replace(pos, secret.size(), kMask);
}

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_b64url(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The string value after each "key": masked up to its closing quote, or to the end of a text
// that was cut off inside it.
void mask_key_values(std::string& text, std::string_view key) {
  // With the quotes included, "token" does not match inside "access_token".
  const std::string quoted = "\"" + std::string(key) + "\"";
  for (auto pos = text.find(quoted); pos != std::string::npos; pos = text.find(quoted, pos + 1)) {
    std::size_t i = pos + quoted.size();
    while (i < text.size() && is_space(text[i]))
      ++i;
    if (i >= text.size() || text[i] != ':')
      continue;
    ++i;
    while (i < text.size() && is_space(text[i]))
      ++i;
    if (i >= text.size() || text[i] != '"')
      continue;
    const std::size_t start = i + 1;
    std::size_t end = start;
    while (end < text.size() && text[end] != '"') {
      // An escaped quote does not end the value: a\"b is masked as a whole.
      if (text[end] == '\\' && end + 1 < text.size())
        ++end;
      ++end;
    }
    if (end > start)
      text.replace(start, end - start, kMask);
  }
}

// A run of Base64url characters starting at `i`; its length.
std::size_t run_at(const std::string& text, std::size_t i) {
  std::size_t n = 0;
  while (i + n < text.size() && is_b64url(text[i + n]))
    ++n;
  return n;
}

void mask_jwts(std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A token may start only at the beginning of a run, not in its middle.
    if (!is_b64url(text[i]) || (i > 0 && is_b64url(text[i - 1]))) {
      ++i;
      continue;
    }
    const std::size_t a = run_at(text, i);
    const std::size_t dot1 = i + a;
    // In "ab.12345678.12345678.x" the run "ab" is too short and is skipped; the next run starts a
    // match, giving "ab.***". The third part may be empty.
    if (a >= 8 && dot1 < text.size() && text[dot1] == '.') {
      const std::size_t b = run_at(text, dot1 + 1);
      const std::size_t dot2 = dot1 + 1 + b;
      if (b >= 8 && dot2 < text.size() && text[dot2] == '.') {
        const std::size_t c = run_at(text, dot2 + 1);
        text.replace(i, dot2 + 1 + c - i, kMask);
        i += kMask.size();
        continue;
      }
    }
    i += a;
  }
}

} // namespace

std::string scrub_secrets(std::string_view text, std::span<const std::string_view> known) {
  std::string out(text);
  for (const std::string_view secret : known) {
    if (secret.size() >= 4)
      replace_all(out, secret);
  }
  static constexpr std::array<std::string_view, 5> kKeys{"accessToken", "refreshToken",
                                                         "access_token", "refresh_token", "token"};
  for (const auto key : kKeys)
    mask_key_values(out, key);
  mask_jwts(out);
  return out;
}

} // namespace gridlune::core::auth

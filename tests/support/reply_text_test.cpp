/*
 * Checks three helpers that turn replies into readable text: the status line, the quoted debug
 * form of an optional string, and a prefix counted in characters.
 */
#include "gridlune/support/reply_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gridlune::support {
namespace {

TEST(HttpStatusText, CodeAndReasonPhrase) {
  struct Case {
    int status;
    const char* text;
  };
  // 299 and 999 have no reason phrase, so a fixed placeholder follows the code.
  const Case cases[] = {
      {200, "200 OK"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {103, "103 Early Hints"},
      {203, "203 Non-Authoritative Information"},
      {425, "425 Too Early"},
      {299, "299 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http_status_text(c.status), c.text);
}

TEST(DebugOptional, QuotedWithEscapes) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  };
  const Case cases[] = {
      {std::nullopt, "None"},
      {"x", R"(Some("x"))"},
      {"", R"(Some(""))"},
      {"a\"b\\c", R"(Some("a\"b\\c"))"},
      {"l1\nl2\r\t", R"(Some("l1\nl2\r\t"))"},
      {std::string("\0\x1b\x7f", 3), R"(Some("\0\u{1b}\u{7f}"))"},
      {"令牌已过期 é", R"(Some("令牌已过期 é"))"},
      {"bad\xFF", "Some(\"bad\xEF\xBF\xBD\")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(debug_optional(c.in), c.out);
}

TEST(FirstChars, CountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("abcdef", 3), "abc");
  EXPECT_EQ(first_chars("ab", 3), "ab");
  EXPECT_EQ(first_chars("中文字符", 2), "中文");
  // The invalid byte counts as one character. The literal is split because `b` and `c` would
  // otherwise be read as further hex digits.
  EXPECT_EQ(first_chars("a\xFF"
                        "bc",
                        2),
            "a\xEF\xBF\xBD");
}

} // namespace
} // namespace gridlune::support

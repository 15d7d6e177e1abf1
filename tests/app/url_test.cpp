#include "gridlune/app/url.hpp"

#include <gtest/gtest.h>

namespace gridlune::app {
namespace {

struct ParseCase {
  const char* text;
  const char* href; // nullptr: refused
};

TEST(HttpUrl, ParsesAndNormalises) {
  const ParseCase cases[] = {
      {"https://API.Example.com/a/b?x=1#frag", "https://api.example.com/a/b?x=1"},
      {"https://api.example.com", "https://api.example.com/"},
      {"https://api.example.com:443/x", "https://api.example.com/x"},
      {"http://localhost:80/", "http://localhost/"},
      {"http://localhost:8787/", "http://localhost:8787/"},
      {"http://localhost:08787/", "http://localhost:8787/"},
      {"HTTP://localhost:8080\\a\\b", "http://localhost:8080/a/b"},
      // The host is what follows the last "@" of the authority, as browsers read it.
      {"http://localhost:8080@evil.example/", "http://localhost:8080@evil.example/"},
      // A backslash ends the authority for these schemes.
      {"http://evil.example\\@localhost:8080/", "http://evil.example/@localhost:8080/"},
      {"http://[::1]:8787/x", "http://[::1]:8787/x"},
      {"https://h.example/caf\xc3\xa9", "https://h.example/caf%C3%A9"},
      {"ftp://h.example/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"https://", nullptr},
      {"https://h.example:99999/", nullptr},
      {"https://h.example:8a/", nullptr},
      {"https://h ost/", nullptr},
      {"https://h.example/a b", nullptr},
      {"https://h%2eexample/", nullptr},
      {"https://h.example\n/", nullptr},
      {"/relative", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = parse_http_url(c.text);
    if (c.href == nullptr) {
      EXPECT_FALSE(url) << c.text << " -> " << url->href();
    } else {
      ASSERT_TRUE(url) << c.text;
      EXPECT_EQ(url->href(), c.href) << c.text;
    }
  }
}

TEST(HttpUrl, ResolvesRedirectLocations) {
  const auto base = *parse_http_url("https://api.example.com/a/b?q=1");
  const struct {
    const char* location;
    const char* href;
  } cases[] = {
      {"https://other.example/x", "https://other.example/x"},
      {"//cdn.example/y", "https://cdn.example/y"},
      {"/root?z=2", "https://api.example.com/root?z=2"},
      {"c", "https://api.example.com/a/c"},
      {"?q=2", "https://api.example.com/a/b?q=2"},
      {"http://localhost:8080/", "http://localhost:8080/"},
  };
  for (const auto& c : cases) {
    const auto url = resolve_location(base, c.location);
    ASSERT_TRUE(url) << c.location;
    EXPECT_EQ(url->href(), c.href) << c.location;
  }
  EXPECT_FALSE(resolve_location(base, "file:///etc/passwd"));
  EXPECT_FALSE(resolve_location(base, ""));
}

TEST(Wildcard, MatchesWholeText) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "inspect", false},
      {"*", "", true},
      {"a*", "a", true},
      {"mailto:*", "mailto:x@y", true},
      {"http://*", "https://x", false},
      {"*b*c", "abxbc", true},
      {"a*b", "acbd", false},
      {"**", "anything", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(UrlPattern, FixesSchemeHostAndPort) {
  const auto local = *UrlPattern::parse("http://localhost:8787/*");
  const auto api = *UrlPattern::parse("https://api.example.com/*");
  const struct {
    const UrlPattern* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {&local, "http://localhost:8787/", true},
      {&local, "http://localhost:8787/a/b?c=d", true},
      {&local, "http://LOCALHOST:8787/x", true},
      {&local, "http://127.0.0.1:8787/", false},
      {&local, "http://localhost:8788/", false},
      {&local, "http://localhost/", false},
      {&local, "https://localhost:8787/", false},
      {&local, "http://localhost.:8787/", false},
      {&api, "https://api.example.com/anything?x=1", true},
      {&api, "https://api.example.com:443/x", true},
      {&api, "https://api.example.com:8443/x", false},
      {&api, "http://api.example.com/x", false},
      {&api, "https://api.example.com.evil.example/x", false},
      {&api, "https://evil.example/api.example.com", false},
  };
  for (const auto& c : cases) {
    const auto url = parse_http_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(c.pattern->matches(*url), c.match) << c.pattern->text() << " / " << c.url;
  }
  EXPECT_FALSE(UrlPattern::parse("localhost:8787/*"));
  EXPECT_FALSE(UrlPattern::parse("ftp://x/*"));
}

} // namespace
} // namespace gridlune::app

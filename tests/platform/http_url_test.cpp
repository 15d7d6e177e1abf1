#include "gridlune/platform/http_url.hpp"

#include <gtest/gtest.h>

namespace gridlune::platform {
namespace {

struct UrlCase {
  const char* url;
  bool parses;
  const char* host;
  int port;
  const char* target;
  bool credentials; // may a token go there
};

class HttpUrlCases : public ::testing::TestWithParam<UrlCase> {};

TEST_P(HttpUrlCases, PartsAndCredentialRule) {
  const UrlCase& c = GetParam();
  const auto parsed = parse_http_url(c.url);
  ASSERT_EQ(parsed.has_value(), c.parses) << c.url;
  if (parsed) {
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->target, c.target);
  } else {
    // The URL (and so any token in its query) never shows in the error.
    EXPECT_EQ(parsed.error().find("secret"), std::string::npos) << parsed.error();
  }
  EXPECT_EQ(may_carry_credentials(c.url), c.credentials) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpUrlCases,
    ::testing::Values(
        UrlCase{"https://api.example.com", true, "api.example.com", 443, "/", true},
        UrlCase{"HTTPS://API.Example.com:8443/a/b?x=1#frag", true, "api.example.com", 8443,
                "/a/b?x=1", true},
        UrlCase{"http://example.com/login", true, "example.com", 80, "/login", false},
        UrlCase{"http://localhost:8080", true, "localhost", 8080, "/", true},
        UrlCase{"http://app.localhost:1/x", true, "app.localhost", 1, "/x", true},
        UrlCase{"http://127.0.0.1:8787?q=secret", true, "127.0.0.1", 8787, "/?q=secret", true},
        UrlCase{"http://127.255.0.9", true, "127.255.0.9", 80, "/", true},
        UrlCase{"http://[::1]:9/p", true, "::1", 9, "/p", true},
        UrlCase{"http://128.0.0.1", true, "128.0.0.1", 80, "/", false},
        UrlCase{"http://127.0.0.1.evil.com", true, "127.0.0.1.evil.com", 80, "/", false},
        UrlCase{"http://localhost.evil.com", true, "localhost.evil.com", 80, "/", false},
        UrlCase{"http://user:secret@localhost/", false, "", 0, "", false},
        UrlCase{"ftp://localhost/", false, "", 0, "", false},
        UrlCase{"localhost:8080", false, "", 0, "", false},
        UrlCase{" https://x.com", false, "", 0, "", false},
        UrlCase{"https://", false, "", 0, "", false},
        UrlCase{"https://x.com:0", false, "", 0, "", false},
        UrlCase{"https://x.com:65536", false, "", 0, "", false},
        UrlCase{"https://x.com:80a", false, "", 0, "", false},
        UrlCase{"", false, "", 0, "", false}),
    [](const auto& param_info) { return "case" + std::to_string(param_info.index); });

} // namespace
} // namespace gridlune::platform

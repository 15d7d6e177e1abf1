#pragma once
// What the session tests share: an application root of their own, session records, tokens in
// the JWT shape with a chosen expiry, and a watch over every log line for secrets.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gridlune/core/paths/app_paths.hpp"
#include "gridlune/core/records/session.hpp"
#include "gridlune/logging/capture.hpp"
#include "gridlune/platform/base64.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::auth::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string b64url(std::string_view text, bool pad = false) {
  return platform::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      platform::Base64Alphabet::UrlSafe, pad);
}

// A token whose payload is the given JSON text.
inline std::string jwt_with_payload(std::string_view payload, bool pad = false) {
  return b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(payload, pad) + ".c2lnbmF0dXJl";
}

inline std::string jwt(std::int64_t exp) {
  return jwt_with_payload(R"({"sub":"u-7","exp":)" + std::to_string(exp) + "}");
}

inline records::UserModel user(std::string id = "u-7") {
  records::UserModel u;
  u.user_id = std::move(id);
  u.email = "driver@example.com";
  u.ir_id = 4242;
  u.bind_status = 1;
  u.member_type = 2;
  u.status = 1;
  return u;
}

inline records::SessionModel session(std::string access, std::string refresh,
                                     std::optional<records::UserModel> u = user()) {
  return records::SessionModel{std::move(access), std::move(refresh), std::move(u)};
}

// A root of its own; every secret a test uses is added with secret(), and the test fails if
// any log line or any text checked with no_secret() holds one of them.
class SessionTest : public ::testing::Test {
protected:
  void TearDown() override {
    for (const auto& line : log_.lines())
      no_secret(line);
  }

  const std::string& secret(std::string value) { return secrets_.emplace_back(std::move(value)); }

  void no_secret(std::string_view text) const {
    for (const auto& s : secrets_)
      EXPECT_EQ(text.find(s), std::string_view::npos) << "secret in: " << text;
  }

  fs::path root() const { return *paths_.root(); }
  fs::path file() const { return *paths_.session_file(); }

  testkit::TempDir docs_{"gridlune-auth"};
  paths::AppPaths paths_{docs_ / "gridlune"};
  logging::LogCapture log_;
  std::vector<std::string> secrets_;
};

} // namespace gridlune::core::auth::test

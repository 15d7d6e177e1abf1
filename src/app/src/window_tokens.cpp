#include "gridlune/app/window_tokens.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gridlune/platform/random_bytes.hpp"

namespace gridlune::app {
namespace {

// 32 bytes of the system's cryptographic random source, as hex. A system that cannot give
// them leaves no way to issue a secret: the program cannot run safely, so it stops.
std::string random_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<std::uint8_t, 32> bytes{};
  if (auto ok = platform::fill_random_bytes(bytes); !ok) {
    std::fprintf(stderr, "no random source for the window token: %s\n", ok.error().c_str());
    std::abort();
  }
  std::string token;
  token.reserve(64);
  for (const std::uint8_t byte : bytes) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0xF];
  }
  return token;
}

// Compares without an early exit, so the time taken does not tell how much of a guess matched.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

} // namespace

std::string WindowTokens::issue(std::string_view label) {
  std::string token = random_token();
  std::lock_guard lock(mutex_);
  if (const auto old = by_label_.find(label); old != by_label_.end()) {
    by_token_.erase(old->second);
    by_label_.erase(old);
  }
  by_token_.emplace(token, std::string(label));
  by_label_.emplace(std::string(label), token);
  return token;
}

std::optional<std::string> WindowTokens::label_of(std::string_view token) const {
  if (token.size() != 64)
    return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& [secret, label] : by_token_)
    if (same_secret(secret, token))
      return label;
  return std::nullopt;
}

void WindowTokens::revoke(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (const auto it = by_label_.find(label); it != by_label_.end()) {
    by_token_.erase(it->second);
    by_label_.erase(it);
  }
}

std::vector<std::string> WindowTokens::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, token] : by_label_)
    out.push_back(label);
  return out;
}

} // namespace gridlune::app

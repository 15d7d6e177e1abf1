#pragma once
// Signatures in the minisign format, as release packages of the program are signed: Ed25519
// over the BLAKE2b-512 digest of the data (algorithm "ED"), or over the data itself ("Ed"),
// with a trusted comment that a second signature binds to the first.
//
//   public key:  "untrusted comment: ..." line, then Base64 of "Ed" | key id (8) | key (32)
//   signature:   "untrusted comment: ..." line,
//                Base64 of algorithm (2) | key id (8) | signature (64),
//                "trusted comment: <text>" line,
//                Base64 of the signature of (signature (64) | <text>)
//
// Keys and signatures are also accepted as that whole text Base64-encoded once more (the form
// in which release manifests and the program's settings carry them), and a key as its bare
// Base64 line.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace gridlune::platform {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
  bool operator==(const MinisignPublicKey&) const = default;
};

// The key, or a text saying why the text is none.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Success only when `signature` is a well-formed signature by `key` over exactly `data`, its
// trusted comment included. Every refusal is a text; nothing is ever accepted on a failure to
// check (a system without the primitives refuses every signature).
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::span<const std::uint8_t> data,
                                                 std::string_view signature);

// The backend's primitives. ed25519_verify: whether `sig` is a valid signature of `message`
// by `key`; an error when the system has no Ed25519. blake2b_512: the unkeyed 64-byte digest.
std::expected<bool, std::string> ed25519_verify(std::span<const std::uint8_t, 64> sig,
                                                std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t, 32> key);
std::expected<std::array<std::uint8_t, 64>, std::string>
blake2b_512(std::span<const std::uint8_t> data);

} // namespace gridlune::platform

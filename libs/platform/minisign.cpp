/*
 * Verifies minisign signatures over data held in memory. Key and signature texts are split into
 * lines, decoded from Base64 and checked for size and algorithm; either may be wrapped in one more
 * layer of Base64. Verification compares key ids, checks the signature over the data or its
 * BLAKE2b-512 digest, and then checks a second signature that ties the trusted comment to the
 * first. Each failure comes back as a text of its own stage.
 */
#include "gridlune/platform/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "gridlune/platform/base64.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::platform {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space at the end belongs to the prefix, so the signed comment starts right after it.
constexpr std::string_view kTrusted = "trusted comment: ";
// Neither a key nor a signature text is anywhere near this long.
constexpr std::size_t kMaxText = 8192;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The lines of `text` without their line ends, empty lines left out.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    // Trimming only decides whether a line is blank. The line is kept with its spaces, because the
    // trusted comment is signed byte for byte.
    if (!trimmed(line).empty())
      out.push_back(line);
    if (nl == std::string_view::npos)
      break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decoded(std::string_view text) {
  auto bytes = base64_decode(trimmed(text), Base64Alphabet::Standard, Base64Padding::Required);
  if (!bytes)
    return std::nullopt;
  return std::move(*bytes);
}

// The text inside one more layer of Base64, when `text` is that.
std::optional<std::string> unwrapped(std::string_view text) {
  auto bytes = decoded(text);
  if (!bytes || bytes->empty())
    return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::expected<MinisignPublicKey, std::string> key_from_line(std::string_view line) {
  auto bytes = decoded(line);
  if (!bytes)
    return std::unexpected(std::string("the public key is not Base64"));
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
  // offsets 2 and 10 below.
  if (bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

// `sig` covers the data or its digest; `global_sig` covers the bytes of `sig` followed by the
// trusted comment.
struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_sig{};
};

// Expects four non-blank lines: untrusted comment, signature, trusted comment, global signature.
// `may_unwrap` is false on the inner call, so at most one extra layer of Base64 is removed. The
// result owns copies, so it may outlive `text`.
std::expected<Signature, std::string> parse_signature(std::string_view text, bool may_unwrap) {
  if (text.size() > kMaxText)
    return std::unexpected(std::string("the signature is too long"));
  const auto lines = lines_of(text);
  if (lines.empty() || !lines[0].starts_with(kUntrusted)) {
    if (may_unwrap) {
      if (auto inner = unwrapped(text))
        return parse_signature(*inner, false);
    }
    return std::unexpected(std::string("the signature is not in the minisign format"));
  }
  if (lines.size() != 4 || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature is not in the minisign format"));
  Signature s;
  auto head = decoded(lines[1]);
  // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!head || head->size() != 74 || (*head)[0] != 'E' || ((*head)[1] != 'D' && (*head)[1] != 'd'))
    return std::unexpected(std::string("the signature is not an Ed25519 minisign signature"));
  // 'D' means the BLAKE2b-512 digest was signed, 'd' the data itself.
  s.prehashed = (*head)[1] == 'D';
  std::copy_n(head->begin() + 2, 8, s.key_id.begin());
  std::copy_n(head->begin() + 10, 64, s.sig.begin());
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decoded(lines[3]);
  if (!global || global->size() != 64)
    return std::unexpected(std::string("the signature's trusted comment is not signed"));
  std::copy_n(global->begin(), 64, s.global_sig.begin());
  return s;
}

} // namespace

// Accepts a comment line followed by the key, the key line alone, or the two-line text wrapped in
// Base64.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  if (text.size() > kMaxText)
    return std::unexpected(std::string("the public key is too long"));
  const auto lines = lines_of(text);
  if (lines.size() == 2 && lines[0].starts_with(kUntrusted))
    return key_from_line(lines[1]);
  if (lines.size() == 1) {
    // A wrapped text is also valid Base64 but does not begin with "Ed", so it fails here and is
    // then unwrapped. If that fails too, this first error is the one returned.
    auto direct = key_from_line(lines[0]);
    if (direct)
      return direct;
    if (auto inner = unwrapped(lines[0])) {
      const auto inner_lines = lines_of(*inner);
      if (inner_lines.size() == 2 && inner_lines[0].starts_with(kUntrusted))
        return key_from_line(inner_lines[1]);
    }
    return direct;
  }
  return std::unexpected(std::string("the public key is not in the minisign format"));
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 std::span<const std::uint8_t> data,
                                                 std::string_view signature) {
  GL_TRY_RETURN(sig, parse_signature(signature, true));
  // The id is not proof of anything; comparing it gives a clearer message than a failed signature
  // check would.
  if (sig->key_id != key.key_id)
    return std::unexpected(std::string("the signature was made with another key"));

  // Declared outside the branch because `message` still points at it when the signature is
  // checked.
  std::array<std::uint8_t, 64> digest{};
  std::span<const std::uint8_t> message = data;
  if (sig->prehashed) {
    GL_TRY_RETURN(d, blake2b_512(data));
    digest = *d;
    message = digest;
  }
  GL_TRY_RETURN(valid, ed25519_verify(sig->sig, message, key.key));
  if (!*valid)
    return std::unexpected(std::string("the signature does not match the data"));

  // Rebuilds the message of the second signature: 64 signature bytes and then the comment, so a
  // 20-byte comment makes 84 bytes. Neither a changed comment nor one taken from another signature
  // passes.
  std::vector<std::uint8_t> global(sig->sig.begin(), sig->sig.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  GL_TRY_RETURN(trusted, ed25519_verify(sig->global_sig, global, key.key));
  if (!*trusted)
    return std::unexpected(std::string("the signature's trusted comment was altered"));
  return {};
}

} // namespace gridlune::platform

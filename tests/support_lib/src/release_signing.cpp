/*
 * Produces what a test needs to imitate a signed release: a fresh Ed25519 key pair, public key and
 * signature texts in minisign format, and a gzip-compressed tar archive. The key made by
 * make_test_signing_key() carries a random id that goes into both the public key text and its
 * signatures, so a verifier can match them. sign() accepts arbitrary bytes, including the archive
 * from make_tar_gz().
 */
#include "gridlune/testkit/release_signing.hpp"

#include <sodium.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "gridlune/platform/base64.hpp"

namespace gridlune::testkit {

namespace {

std::string b64(std::span<const std::uint8_t> bytes) {
  return platform::base64_encode(bytes);
}

std::string b64(std::string_view text) {
  return b64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Writes width - 1 zero-padded octal digits and a closing NUL: 0755 in a field of 8 becomes
// 0000755. Higher digits that do not fit are lost.
void octal(char* field, std::size_t width, std::uint64_t value) {
  std::string digits(width - 1, '0');
  for (std::size_t i = width - 1; i-- > 0; value >>= 3)
    digits[i] = static_cast<char>('0' + (value & 7));
  std::memcpy(field, digits.data(), width - 1);
  field[width - 1] = '\0';
}

} // namespace

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string TestSigningKey::public_key_text() const {
  std::vector<std::uint8_t> raw = {'E', 'd'};
  raw.insert(raw.end(), key_id.begin(), key_id.end());
  raw.insert(raw.end(), public_key.begin(), public_key.end());
  return "untrusted comment: minisign public key of the tests\n" + b64(raw) + "\n";
}

std::string TestSigningKey::public_key_setting() const {
  // Encodes the whole two-line text again, comment line included, not just the key bytes.
  return b64(public_key_text());
}

std::string TestSigningKey::sign(std::span<const std::uint8_t> data, bool wrapped, bool legacy,
                                 const std::string& trusted_comment) const {
  if (sodium_init() < 0)
    throw std::runtime_error("libsodium");
  std::vector<std::uint8_t> message(data.begin(), data.end());
  // The default mode signs a 64-byte BLAKE2b hash of the data and is tagged ED; legacy mode signs
  // the data itself and is tagged Ed. Tag and message must change together or verification fails.
  if (!legacy) {
    message.assign(64, 0);
    crypto_generichash(message.data(), 64, data.data(), data.size(), nullptr, 0);
  }
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_key.data());
  std::vector<std::uint8_t> head = {'E', static_cast<std::uint8_t>(legacy ? 'd' : 'D')};
  head.insert(head.end(), key_id.begin(), key_id.end());
  head.insert(head.end(), sig.begin(), sig.end());
  // The second signature covers the first one plus the trusted comment, so altering that comment
  // invalidates it.
  std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
  global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       secret_key.data());
  const std::string text = "untrusted comment: signature from the tests\n" + b64(head) +
                           "\ntrusted comment: " + trusted_comment + "\n" + b64(global) + "\n";
  return wrapped ? b64(text) : text;
}

TestSigningKey make_test_signing_key() {
  if (sodium_init() < 0)
    throw std::runtime_error("libsodium");
  TestSigningKey k;
  crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
  randombytes_buf(k.key_id.data(), k.key_id.size());
  return k;
}

std::vector<std::uint8_t>
make_tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string tar;
  for (const auto& [name, content] : files) {
    char h[512] = {};
    // Copies at most 99 bytes, leaving a NUL at the end of the 100-byte name field.
    std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 99));
    octal(h + 100, 8, 0755);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    octal(h + 124, 12, content.size());
    octal(h + 136, 12, 1700000000);
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The tar checksum is summed with its own field counted as eight spaces, so this must precede
    // the loop, and all other fields must be filled by then.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h)
      sum += c;
    octal(h + 148, 7, sum);
    h[155] = ' ';
    tar.append(h, 512);
    tar += content;
    // Pads to a full block: 700 bytes need 324 more. The outer modulo turns 512 into 0 when the
    // content already fits exactly.
    tar.append((512 - content.size() % 512) % 512, '\0');
  }
  tar.append(1024, '\0');

  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib");
  // The buffer is sized for the worst case, so a single deflate call can finish the stream.
  std::vector<std::uint8_t> out(deflateBound(&z, tar.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END)
    throw std::runtime_error("zlib");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

} // namespace gridlune::testkit

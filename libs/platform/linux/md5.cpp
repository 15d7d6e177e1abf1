/*
 * Computes MD5 through OpenSSL's EVP calls, with the context held in Impl. Data may arrive over
 * several update calls; finish returns the digest of all of it.
 */
#include "gridlune/platform/md5.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace gridlune::platform {

struct Md5::Impl {
  EVP_MD_CTX* ctx = nullptr;
  Impl() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1)
      throw std::bad_alloc();
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {}
Md5::~Md5() = default;
// A moved-from object has no Impl, so it must be assigned to before it hashes again.
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::update(std::span<const std::uint8_t> data) {
  if (!data.empty())
    EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}
void Md5::update(std::span<const std::byte> data) {
  if (!data.empty())
    EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}
void Md5::update(std::string_view data) {
  if (!data.empty())
    EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

Md5Digest Md5::finish() {
  Md5Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out.data(), &len);
  // Starts a new digest, so the same object can hash the next message.
  EVP_DigestInit_ex(impl_->ctx, EVP_md5(), nullptr);
  return out;
}

} // namespace gridlune::platform

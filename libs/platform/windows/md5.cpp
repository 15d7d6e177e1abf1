#include "gridlune/platform/md5.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <new>

namespace gridlune::platform {

namespace {

// The algorithm provider is opened once per process; it is safe to share between threads.
BCRYPT_ALG_HANDLE md5_provider() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) < 0)
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    return h;
  }();
  if (handle == nullptr)
    throw std::bad_alloc();
  return handle;
}

} // namespace

struct Md5::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  Impl() { reset(); }
  ~Impl() {
    if (hash != nullptr)
      BCryptDestroyHash(hash);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void reset() {
    if (hash != nullptr)
      BCryptDestroyHash(hash);
    hash = nullptr;
    // Without a caller-supplied object buffer the system allocates the hash state itself.
    if (BCryptCreateHash(md5_provider(), &hash, nullptr, 0, nullptr, 0, 0) < 0) {
      hash = nullptr;
      throw std::bad_alloc();
    }
  }

  void update(const void* data, std::size_t size) {
    auto* p = static_cast<const UCHAR*>(data);
    while (size > 0) {
      const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
      // BCryptHashData does not modify the input despite its non-const parameter.
      BCryptHashData(hash, const_cast<UCHAR*>(p), chunk, 0);
      p += chunk;
      size -= chunk;
    }
  }
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {}
Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

void Md5::update(std::span<const std::uint8_t> data) {
  impl_->update(data.data(), data.size());
}
void Md5::update(std::span<const std::byte> data) {
  impl_->update(data.data(), data.size());
}
void Md5::update(std::string_view data) {
  impl_->update(data.data(), data.size());
}

Md5Digest Md5::finish() {
  Md5Digest out{};
  BCryptFinishHash(impl_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
  impl_->reset();
  return out;
}

} // namespace gridlune::platform

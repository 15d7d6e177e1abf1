// Ed25519 and BLAKE2b through libgcrypt, loaded at run time from the two DLLs shipped beside
// the program (libgcrypt-20.dll, libgpg-error-0.dll; LGPL, so linked dynamically). Only the
// program's own folder and the system folder are searched. Without the DLLs every signature is
// refused: an update is never installed unchecked.
#include <windows.h>

#include <gcrypt.h> // types and constants; the functions come from the DLL

#include "gridlune/platform/minisign.hpp"

namespace gridlune::platform {

namespace {

struct Gcrypt {
  decltype(&gcry_check_version) check_version = nullptr;
  decltype(&gcry_control) control = nullptr;
  decltype(&gcry_sexp_build) sexp_build = nullptr;
  decltype(&gcry_sexp_release) sexp_release = nullptr;
  decltype(&gcry_pk_verify) pk_verify = nullptr;
  decltype(&gcry_md_hash_buffer) md_hash_buffer = nullptr;
};

template <class F> bool resolve(HMODULE lib, const char* name, F& out) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
  return out != nullptr;
}

// The library, initialised once per process; null when it cannot be loaded.
const Gcrypt* library() {
  static const Gcrypt* const loaded = []() -> const Gcrypt* {
    HMODULE lib =
        LoadLibraryExW(L"libgcrypt-20.dll", nullptr,
                       LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (lib == nullptr)
      return nullptr;
    static Gcrypt g;
    if (!resolve(lib, "gcry_check_version", g.check_version) ||
        !resolve(lib, "gcry_control", g.control) ||
        !resolve(lib, "gcry_sexp_build", g.sexp_build) ||
        !resolve(lib, "gcry_sexp_release", g.sexp_release) ||
        !resolve(lib, "gcry_pk_verify", g.pk_verify) ||
        !resolve(lib, "gcry_md_hash_buffer", g.md_hash_buffer))
      return nullptr;
    if (g.check_version(nullptr) == nullptr)
      return nullptr;
    // Only public keys are handled: no secure memory needed.
    g.control(GCRYCTL_DISABLE_SECMEM, 0);
    g.control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return &g;
  }();
  return loaded;
}

constexpr std::string_view kUnavailable =
    "the signature library (libgcrypt-20.dll beside the program) could not be loaded";

class Sexp {
public:
  explicit Sexp(const Gcrypt& g) : g_(g) {}
  ~Sexp() {
    if (s_ != nullptr)
      g_.sexp_release(s_);
  }
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  gcry_sexp_t* out() { return &s_; }
  gcry_sexp_t get() const { return s_; }

private:
  const Gcrypt& g_;
  gcry_sexp_t s_ = nullptr;
};

} // namespace

std::expected<bool, std::string> ed25519_verify(std::span<const std::uint8_t, 64> sig,
                                                std::span<const std::uint8_t> message,
                                                std::span<const std::uint8_t, 32> key) {
  const Gcrypt* g = library();
  if (g == nullptr)
    return std::unexpected(std::string(kUnavailable));
  if (message.size() > 0x7fffffff)
    return false;
  Sexp k(*g), s(*g), d(*g);
  if (g->sexp_build(k.out(), nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32,
                    key.data()) != 0 ||
      g->sexp_build(s.out(), nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, sig.data(), 32,
                    sig.data() + 32) != 0 ||
      g->sexp_build(d.out(), nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                    static_cast<int>(message.size()), message.data()) != 0)
    return std::unexpected(std::string("the signature could not be prepared for checking"));
  return g->pk_verify(s.get(), d.get(), k.get()) == 0;
}

std::expected<std::array<std::uint8_t, 64>, std::string>
blake2b_512(std::span<const std::uint8_t> data) {
  const Gcrypt* g = library();
  if (g == nullptr)
    return std::unexpected(std::string(kUnavailable));
  std::array<std::uint8_t, 64> out{};
  g->md_hash_buffer(GCRY_MD_BLAKE2B_512, out.data(), data.data(), data.size());
  return out;
}

} // namespace gridlune::platform

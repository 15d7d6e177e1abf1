#pragma once
// Records, while a probe is active, the largest single heap allocation and the peak of the
// bytes live at once (counted from the probe's start), so that tests can show that a hostile
// header never makes the reader request a buffer of the size it claims, and that a whole file
// is held at most once. Include in exactly one source file of a test executable: it replaces
// the global operator new and delete.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace gridlune::testkit {

inline std::atomic<bool> g_probe_active{false};
inline std::atomic<std::size_t> g_probe_largest{0};
inline std::atomic<long long> g_probe_live{0};
inline std::atomic<long long> g_probe_peak{0};

// Active for its lifetime.
class AllocProbe {
public:
  AllocProbe() {
    g_probe_largest = 0;
    g_probe_live = 0;
    g_probe_peak = 0;
    g_probe_active = true;
  }
  ~AllocProbe() { g_probe_active = false; }
  AllocProbe(const AllocProbe&) = delete;
  AllocProbe& operator=(const AllocProbe&) = delete;
  // The biggest single allocation.
  std::size_t largest() const { return g_probe_largest; }
  // The most bytes allocated and not yet freed at any moment (frees of blocks allocated before
  // the probe started count against it, so this is a bound from above).
  long long peak_live() const { return g_probe_peak; }
};

namespace detail {

// Every block carries its size in a 16-byte prefix, so that frees can be counted.
constexpr std::size_t kPrefix = 16;

inline void* probe_alloc(std::size_t n) {
  if (g_probe_active) {
    std::size_t seen = g_probe_largest;
    while (n > seen && !g_probe_largest.compare_exchange_weak(seen, n)) {
    }
    const long long live = g_probe_live += static_cast<long long>(n);
    long long peak = g_probe_peak;
    while (live > peak && !g_probe_peak.compare_exchange_weak(peak, live)) {
    }
  }
  auto* p = static_cast<unsigned char*>(std::malloc(n + kPrefix));
  if (p == nullptr)
    throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(p) = n;
  return p + kPrefix;
}

inline void probe_free(void* q) noexcept {
  if (q == nullptr)
    return;
  auto* p = static_cast<unsigned char*>(q) - kPrefix;
  if (g_probe_active)
    g_probe_live -= static_cast<long long>(*reinterpret_cast<std::size_t*>(p));
  std::free(p);
}

} // namespace detail
} // namespace gridlune::testkit

void* operator new(std::size_t n) {
  return gridlune::testkit::detail::probe_alloc(n);
}
void* operator new[](std::size_t n) {
  return gridlune::testkit::detail::probe_alloc(n);
}
void operator delete(void* p) noexcept {
  gridlune::testkit::detail::probe_free(p);
}
void operator delete[](void* p) noexcept {
  gridlune::testkit::detail::probe_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  gridlune::testkit::detail::probe_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  gridlune::testkit::detail::probe_free(p);
}

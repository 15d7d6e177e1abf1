#pragma once
// Records the largest single heap allocation made while a probe is active, so that tests can
// show that a hostile header never makes the reader request a buffer of the size it claims.
// Include in exactly one source file of a test executable: it replaces the global operator new.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace gridlune::testing {

inline std::atomic<bool> g_probe_active{false};
inline std::atomic<std::size_t> g_probe_largest{0};

// Active for its lifetime; largest() is the biggest allocation seen meanwhile.
class AllocProbe {
 public:
  AllocProbe() {
    g_probe_largest = 0;
    g_probe_active = true;
  }
  ~AllocProbe() { g_probe_active = false; }
  AllocProbe(const AllocProbe&) = delete;
  AllocProbe& operator=(const AllocProbe&) = delete;
  std::size_t largest() const { return g_probe_largest; }
};

}  // namespace gridlune::testing

inline void* gridlune_probe_alloc(std::size_t n) {
  if (gridlune::testing::g_probe_active) {
    std::size_t seen = gridlune::testing::g_probe_largest;
    while (n > seen && !gridlune::testing::g_probe_largest.compare_exchange_weak(seen, n)) {
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t n) { return gridlune_probe_alloc(n); }
void* operator new[](std::size_t n) { return gridlune_probe_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

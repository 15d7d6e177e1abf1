#include "gridlune/platform/clock.hpp"

#include <thread>

namespace gridlune::platform {

namespace {

class SystemClock final : public Clock {
public:
  Steady steady_now() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t unix_ms() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

} // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

} // namespace gridlune::platform

#pragma once
// Object names no other test process uses at the same time.

#include <atomic>
#include <chrono>
#include <random>
#include <string>

namespace gridlune::testkit {

inline std::string unique_object_name(const std::string& prefix) {
  static const std::string process_token = [] {
    std::random_device rd;
    const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(rd()) + "-" + std::to_string(static_cast<unsigned long long>(t) % 100000);
  }();
  static std::atomic<int> counter{0};
  return prefix + "-" + process_token + "-" + std::to_string(counter++);
}

} // namespace gridlune::testkit

/*
 * Reads the process's memory figures from the kernel's status text and keeps the worst peak seen.
 * Each run needs reset_peak first, then the work, then measure with the returned base.
 */
#include "gridlune/bench/peak_memory.hpp"

#include <algorithm>
#include <fstream>
#include <string>

namespace gridlune::bench {

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    // The colon in the prefix makes the whole key match; stol skips the padding and stops before
    // the unit.
    if (line.rfind(prefix, 0) == 0)
      return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

long reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kb("VmRSS");
}

void PeakTracker::measure(long base) {
  const long peak = status_kb("VmHWM");
  worst_peak = std::max(worst_peak, peak);
  worst_above = std::max(worst_above, peak - base);
}

void PeakTracker::report(benchmark::State& state) const {
  state.counters["peak_rss_MB"] = static_cast<double>(worst_peak) / 1024.0;
  state.counters["peak_above_base_MB"] = static_cast<double>(worst_above) / 1024.0;
}

} // namespace gridlune::bench

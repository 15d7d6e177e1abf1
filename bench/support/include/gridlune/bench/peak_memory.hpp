// Peak resident memory of the benchmark process, for counters next to the timings. Linux only:
// the figures come from /proc/self/status and the peak is reset through /proc/self/clear_refs.
#pragma once

#include <benchmark/benchmark.h>

namespace gridlune::bench {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long status_kb(const char* key);

// Resets the peak (VmHWM) to the current resident size; returns that size in kB.
long reset_peak();

// The worst peak over the runs of one benchmark, absolute and above the resident size before
// each run (both in kB).
struct PeakTracker {
  long worst_above = 0;
  long worst_peak = 0;
  // Takes the current peak; `base` is what reset_peak returned before the run.
  void measure(long base);
  // Sets the counters peak_rss_MB and peak_above_base_MB.
  void report(benchmark::State& state) const;
};

} // namespace gridlune::bench

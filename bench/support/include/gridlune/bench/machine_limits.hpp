// What the machine itself can do with a file, timed in the same run as the job compared with
// it, so that a ratio means the same on any machine: one MD5 pass over the file (md5sum's work)
// and a plain copy of it (cp's work), both through 1 MB pieces.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <limits>

namespace gridlune::bench {

// Seconds of one MD5 pass over `path`, read in 1 MB pieces. Ends the process when it cannot
// read the file (no figure could mean anything then).
double md5_pass_seconds(const std::filesystem::path& path);

// Seconds of copying `from` to a new file `to` in 1 MB pieces; with `sync`, the copy is also
// flushed to the disk before the time is taken (as the program's durable writes are).
double copy_seconds(const std::filesystem::path& from, const std::filesystem::path& to, bool sync);

// Seconds since `start`.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best time of a job and of each limit over the iterations of one benchmark, reported as
// "<name>_ms" counters and "<job>_per_<limit>" ratios of the best times.
class SideBySide {
public:
  void job(double seconds);
  void limit(int which, double seconds);
  // `limit_names` names limit 0, 1, ...
  void report(benchmark::State& state, const char* job_name,
              std::initializer_list<const char*> limit_names) const;

private:
  static constexpr int kLimits = 4;
  double job_ = std::numeric_limits<double>::infinity();
  double limits_[kLimits] = {
      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
};

} // namespace gridlune::bench

/*
 * Times an MD5 pass over a file and a plain copy of it, and keeps the best times for comparing a
 * job with them. Both timings pull the file through one piecewise reader that hands each piece to
 * a callback. A read or write that fails ends the process with code 1, so no partial figure is
 * reported.
 */
#include "gridlune/bench/machine_limits.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gridlune/platform/file.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/platform/replace_file.hpp"

namespace gridlune::bench {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Calls `fn` with each piece of the file in order.
template <class Fn> void for_each_piece(const std::filesystem::path& path, Fn fn) {
  auto file = platform::ReadFile::open(path);
  if (!file)
    fail(file.error());
  // One buffer serves all the pieces, so `fn` must be done with its span before it returns.
  std::vector<std::uint8_t> buffer(kPiece);
  for (std::uint64_t at = 0;;) {
    auto n = file->read_at(at, buffer);
    if (!n)
      fail(n.error());
    if (*n == 0)
      break;
    fn(std::span<const std::uint8_t>(buffer.data(), *n));
    // Advances by what was read, so short reads are fine. A file of 1.5 MiB read in full pieces
    // gives 1048576 bytes, then 524288, then 0, which ends the loop.
    at += *n;
  }
}

} // namespace

double md5_pass_seconds(const std::filesystem::path& path) {
  const auto start = std::chrono::steady_clock::now();
  platform::Md5 md5;
  for_each_piece(path, [&](std::span<const std::uint8_t> piece) { md5.update(piece); });
  benchmark::DoNotOptimize(md5.finish());
  return seconds_since(start);
}

double copy_seconds(const std::filesystem::path& from, const std::filesystem::path& to, bool sync) {
  // Done before the clock starts, so that clearing a leftover file is not timed.
  std::filesystem::remove(to);
  const auto start = std::chrono::steady_clock::now();
  std::FILE* out = std::fopen(to.string().c_str(), "wb");
  if (out == nullptr)
    fail("cannot write " + to.string());
  // Without a stdio buffer the pieces are not gathered a second time. This has to come before the
  // first write to the stream.
  std::setvbuf(out, nullptr, _IONBF, 0);
  for_each_piece(from, [&](std::span<const std::uint8_t> piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size())
      fail("cannot write " + to.string());
  });
  if (std::fclose(out) != 0)
    fail("cannot write " + to.string());
  if (sync) {
    if (auto r = platform::sync_file(to); !r)
      fail(r.error());
  }
  // Taken before the removal, which is not part of the copy.
  const double seconds = seconds_since(start);
  std::filesystem::remove(to);
  return seconds;
}

void SideBySide::job(double seconds) {
  job_ = std::min(job_, seconds);
}

// `which` must be from 0 to kLimits - 1, as it indexes the array directly.
void SideBySide::limit(int which, double seconds) {
  limits_[which] = std::min(limits_[which], seconds);
}

// Names pair with limits by position. A job of 0.3 s against a limit of 0.2 s gives 300 ms, 200 ms
// and a ratio of 1.5.
void SideBySide::report(benchmark::State& state, const char* job_name,
                        std::initializer_list<const char*> limit_names) const {
  state.counters[std::string(job_name) + "_ms"] = job_ * 1e3;
  int k = 0;
  for (const char* name : limit_names) {
    state.counters[std::string(name) + "_ms"] = limits_[k] * 1e3;
    state.counters[std::string(job_name) + "_per_" + name] = job_ / limits_[k];
    ++k;
  }
}

} // namespace gridlune::bench

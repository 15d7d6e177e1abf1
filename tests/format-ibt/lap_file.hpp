#pragma once
// A synthetic lap file for the lap scan and part cutter tests: one value per frame for each of
// the lap-related channels, written through the shared IBT builder.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gridlune/testkit/ibt_builder.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::format_ibt::test {

// Per-frame lap values from runs of (lap, frames).
inline std::vector<double> lap_runs(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<double> out;
  for (const auto& [lap, n] : runs)
    out.insert(out.end(), static_cast<std::size_t>(n), lap);
  return out;
}

struct LapFile {
  std::int32_t tick_rate = 60;
  std::uint64_t frames = 0;
  // Channels by name, each with its type and a value for every frame (absent: not in the file).
  struct Channel {
    std::string name;
    std::int32_t type;
    std::function<double(std::uint64_t)> value;
  };
  std::vector<Channel> channels;
  std::optional<std::string> session_info = testkit::session_info_yaml({});

  LapFile& add(std::string name, std::int32_t type, std::function<double(std::uint64_t)> fn) {
    channels.push_back({std::move(name), type, std::move(fn)});
    return *this;
  }
  // Lap from a per-frame list; SessionTime in seconds at the tick rate.
  LapFile& laps(std::vector<double> per_frame) {
    frames = per_frame.size();
    return add("Lap", testkit::kInt, [v = std::move(per_frame)](std::uint64_t f) { return v[f]; });
  }
  LapFile& session_time(double start = 100.0) {
    const double rate = tick_rate < 1 ? 60.0 : tick_rate;
    return add("SessionTime", testkit::kDouble,
               [start, rate](std::uint64_t f) { return start + static_cast<double>(f) / rate; });
  }

  testkit::IbtBuilder builder() const {
    testkit::IbtBuilder b;
    b.tick_rate(tick_rate);
    for (const auto& c : channels)
      b.channel(c.name, c.type);
    // A padding channel so that frames hold bytes the rewrites never touch.
    b.channel("Pad", testkit::kDouble);
    if (session_info)
      b.session_info(*session_info);
    auto chans = channels;
    b.frames(frames, [chans](std::uint64_t f, testkit::FrameWriter& w) {
      for (const auto& c : chans)
        w.set(c.name, c.value(f));
      w.set("Pad", 1000.0 + static_cast<double>(f));
    });
    return b;
  }
  std::vector<std::uint8_t> build() const { return builder().build(); }
};

// A file in the test's temporary folder, removed afterwards.
class TempFile {
public:
  explicit TempFile(const std::vector<std::uint8_t>& bytes, const std::string& name = "lap.ibt") {
    path_ = dir_ / name;
    write(bytes);
  }
  void write(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  const std::filesystem::path& path() const { return path_; }

private:
  gridlune::testkit::TempDir dir_{"gridlune-lap-test"};
  std::filesystem::path path_;
};

} // namespace gridlune::format_ibt::test

#pragma once
// Shared argument handling of the lap view commands: a file's TelemetryFileInfo through the view
// cache, and one of its laps by lap number.

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "gridlune/core/ibt/file_info.hpp"
#include "gridlune/core/ibt/view_cache.hpp"
#include "gridlune/records/telemetry.hpp"

namespace gridlune::dev {

// Prints the error text to stderr and returns 1.
inline int fail(const std::string& error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}

// Prints JSON text (or the writer's error) and returns the exit code.
template <class Expected> int print_json(const Expected& json) {
  if (!json)
    return fail(json.error());
  std::printf("%s\n", json->c_str());
  return 0;
}

template <class Int> std::optional<Int> parse_int(const std::string& text) {
  Int v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return v;
}

// The file record of `path` and its first lap numbered `lap`; an error text otherwise.
struct FileAndLap {
  records::TelemetryFileInfo file;
  records::TelemetryLapInfo lap;
};
inline std::optional<FileAndLap> file_and_lap(core::ibt::IbtViewCache& cache,
                                              const std::string& path, const std::string& lap_text,
                                              std::string& error) {
  const auto lap_number = parse_int<std::int32_t>(lap_text);
  if (!lap_number) {
    error = "not a lap number: " + lap_text;
    return std::nullopt;
  }
  auto info = core::ibt::build_file_info(cache, path);
  if (!info) {
    error = path + ": " + info.error();
    return std::nullopt;
  }
  for (const auto& lap : info->laps) {
    if (lap.lap_number == *lap_number)
      return FileAndLap{*info, lap};
  }
  error = "Lap " + lap_text + " not found in " + path;
  return std::nullopt;
}

} // namespace gridlune::dev

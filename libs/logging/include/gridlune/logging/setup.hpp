#pragma once
// Where log lines go. Until init runs, lines go to standard output only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gridlune/platform/event_sink.hpp"

namespace gridlune::logging {

// The name of the interface event that carries one log line: payload {"level": 1..5,
// "message": the whole line}.
inline constexpr std::string_view kLogEvent = "log://log";

// The file in the logs folder and its largest size. When the next line would make the file
// larger, the file is begun anew (emptied), so there is only ever one file and it never passes
// the limit; a file already at or above the limit when logging starts is emptied at once.
inline constexpr std::string_view kLogFileName = "gridlune.log";
inline constexpr std::uint64_t kMaxLogFileBytes = 1'000'000;

struct Targets {
  // Standard output.
  bool standard_output = true;
  // The logs folder (created when missing); none when the application root is unknown. A
  // folder or file that cannot be opened leaves this target out without failing.
  std::optional<std::filesystem::path> logs_dir;
  std::uint64_t max_file_bytes = kMaxLogFileBytes;
};

// Replaces every target with `targets` (the interface sink, if installed, stays). Lines written
// while init runs go to the old targets or the new ones, never lost.
void init(const Targets& targets);

// Installs the interface target: each line is emitted as kLogEvent through `sink` (nullptr
// removes it). Installed by the desktop shell once its windows can receive events.
void set_interface_sink(std::shared_ptr<platform::EventSink> sink);

// The payload of kLogEvent for one line.
std::string log_event_payload(int level, std::string_view line);

} // namespace gridlune::logging

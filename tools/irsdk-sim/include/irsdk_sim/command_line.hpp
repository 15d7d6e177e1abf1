#pragma once
// The stand-in's command line:
//
//   irsdk-sim --ibt FILE [--rate HZ] [--loop] [--set VAR=VALUE@SECONDS ...]
//             [--session-info FILE [--session-info-at SECONDS]] [--object-suffix TEXT]
//             [--stop-on-eof]
//
// --rate 0 writes frames as fast as it can; the default is the recording's tick rate.
// --object-suffix appends TEXT to the names of the shared memory, the event and the broadcast
// message, so that tests running side by side never meet. --stop-on-eof stops cleanly when
// standard input ends (the portable way for a parent process to ask for a clean stop).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "irsdk_sim/player.hpp"

namespace gridlune::irsdk_sim {

struct CommandLine {
  std::string ibt;
  std::optional<double> rate; // frames per second; 0 unlimited
  std::vector<Override> overrides;
  std::optional<std::string> session_info_file;
  double session_info_at = 0;
  bool loop = false;
  std::string object_suffix;
  bool stop_on_eof = false;
};

// The parsed arguments (after the program name), or the text of the first mistake.
std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

// "VAR=VALUE@SECONDS" (the "@SECONDS" part may be left out for 0).
std::expected<Override, std::string> parse_override(const std::string& text);

} // namespace gridlune::irsdk_sim

#pragma once
// The simulator stand-in's playback: an IBT recording laid out in the simulator's shared-memory
// layout and written frame by frame, as the simulator publishes live telemetry. The player
// only fills a block of memory; the program around it (main.cpp) provides the shared memory,
// the data-valid event, the broadcast listener and the pacing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "irsdk/image_writer.hpp"
#include "irsdk/var_list.hpp"

namespace gridlune::irsdk_sim {

// From a given play time on, every element of a variable holds `value` (converted to the
// variable's type: integers truncated and saturated, bool as value ≠ 0).
struct Override {
  std::string var;
  double value = 0;
  double at_seconds = 0;
};

struct PlayerOptions {
  bool loop = false;
  std::vector<Override> overrides;
  // Published in place of the recording's session info, from `session_info_at` seconds of
  // play time on (0: from the start).
  std::optional<std::string> session_info;
  double session_info_at = 0;
};

// What the player plays: the recording's variable headers, frames and session info.
struct Recording {
  std::vector<irsdk::IrsdkVarHeader> vars;
  std::int32_t ver = 2;
  std::int32_t tick_rate = 60;
  std::int32_t buf_len = 0;
  std::vector<std::uint8_t> frames; // frame_count × buf_len bytes
  std::uint64_t frame_count = 0;
  std::string session_info; // the text, without its zero padding
};

// Reads an IBT file. Errors: the reader's text, or "no frames in <file>".
std::expected<Recording, std::string> load_recording(const std::filesystem::path& path);

class Player {
public:
  // Checks the overrides' names against the recording ("unknown variable: X").
  static std::expected<Player, std::string> create(Recording recording, PlayerOptions options);

  // Bytes of shared memory the layout needs.
  std::size_t image_size() const { return irsdk::place_image(plan_).total_size; }

  // Lays the layout out in `image` (image_size() bytes, alive while the player writes) with the
  // first session info; status stays clear and no frame is written.
  void start(std::span<std::uint8_t> image);

  // Writes the next frame (tick = frames written so far, from 1) and, when its play time has
  // come, the other session info. Returns false, writing nothing, at the end of the recording
  // when not looping.
  bool step();
  void set_connected(bool connected) { writer_->set_connected(connected); }

  std::uint64_t frames_written() const noexcept { return written_; }
  // Play time of the next frame, seconds: frames written / the recording's tick rate.
  double play_time() const noexcept;
  // True when the last step() changed the session info.
  bool session_info_changed() const noexcept { return info_changed_; }
  std::int32_t session_info_update() const noexcept { return writer_->session_info_update(); }
  const Recording& recording() const noexcept { return rec_; }

private:
  struct Resolved {
    std::size_t var = 0;
    double value = 0;
    double at_seconds = 0;
  };
  Player(Recording rec, PlayerOptions options, std::vector<Resolved> overrides);

  Recording rec_;
  PlayerOptions options_;
  std::vector<Resolved> overrides_; // by time, ascending
  irsdk::SdkImagePlan plan_;
  std::optional<irsdk::SdkImageWriter> writer_;
  std::vector<std::uint8_t> scratch_;
  std::uint64_t written_ = 0;
  bool other_info_published_ = false;
  bool info_changed_ = false;
};

} // namespace gridlune::irsdk_sim

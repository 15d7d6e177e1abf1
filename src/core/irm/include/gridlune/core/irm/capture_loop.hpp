#pragma once
// The capture loop: reads the simulator through the live source and feeds the IRM engine, frame
// by frame, until told to stop. The IRM service runs it on its capture thread; the inspector's
// irm-record runs it on its main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gridlune/core/irm/engine.hpp"
#include "gridlune/platform/clock.hpp"
#include "irsdk/live_source.hpp"

namespace gridlune::core::irm {

inline constexpr std::string_view kManagerLogTarget = "gridlune_pc_lib::core::irm::manager";

// Logs an ERROR line, but the same text again only once a minute, then with the number of
// repeats left out in between; a new text is logged at once.
class RepeatedErrorLog {
public:
  explicit RepeatedErrorLog(platform::Clock& clock,
                            std::chrono::milliseconds interval = std::chrono::minutes(1))
      : clock_(&clock), interval_(interval) {}
  void error(std::string_view target, const std::string& text);

private:
  platform::Clock* clock_;
  std::chrono::milliseconds interval_;
  std::string last_;
  platform::Clock::Steady last_logged_{};
  std::uint64_t suppressed_ = 0;
};

struct CaptureLoopOptions {
  std::uint32_t poll_timeout_ms = 1000;
  // Pause between reconnect attempts while the simulator is away.
  std::chrono::milliseconds reconnect_pause{1000};
};

// The passes of one capture thread: poll the source; feed each frame with the source's layout
// (or the last one seen); after a lost connection feed the last frame once more so the engine
// sees the loss, then try to reconnect. `seq` numbers the frames that reached the engine, from 0.
class CapturePass {
public:
  CapturePass(IrmEngine& engine, irsdk::IrmSource& source,
              platform::Clock& clock = platform::system_clock())
      : engine_(&engine), source_(&source), clock_(&clock), feed_errors_(clock) {}
  // One pass. False when the simulator is not connected (and a reconnect failed): the caller
  // pauses before the next try.
  bool run(std::uint32_t poll_timeout_ms);
  // Ends the engine's session, logging a failure.
  void end_session();
  bool recording() const noexcept { return engine_->has_active_session(); }

private:
  IrmEngine* engine_;
  irsdk::IrmSource* source_;
  platform::Clock* clock_;
  RepeatedErrorLog feed_errors_;
  std::shared_ptr<const format_irm::IrmLayout> last_layout_;
  format_irm::CapturedFrame frame_;
  bool have_frame_ = false;
  std::uint64_t seq_ = 0;
};

// Runs until `stop` is set (looked at once per pass): poll the source; feed each frame with the
// source's layout (or the last one seen); after a lost connection feed the last frame once more
// so the engine sees it, then try to reconnect. `recording` mirrors whether the engine has an
// active session. At the end the engine's session is ended. `seq` numbers the frames that
// reached the engine, from 0.
void run_capture_loop(IrmEngine& engine, irsdk::IrmSource& source, const std::atomic<bool>& stop,
                      std::atomic<bool>& recording,
                      platform::Clock& clock = platform::system_clock(),
                      const CaptureLoopOptions& options = {});

} // namespace gridlune::core::irm

/*
 * Drives the IRM engine from a polled simulator source. A pass waits for a frame, stamps it and
 * feeds it with its layout; when the connection is lost, it feeds the last frame once more so that
 * the engine notices. The loop repeats passes until told to stop, pausing after a failed
 * reconnect, then ends the session.
 */
#include "gridlune/core/irm/capture_loop.hpp"

#include <memory>

#include "gridlune/logging/log.hpp"

namespace gridlune::core::irm {

void RepeatedErrorLog::error(std::string_view target, const std::string& text) {
  const auto now = clock_->steady_now();
  // A suppressed repeat leaves last_logged_ alone, so a lasting error still gets through each time
  // the interval has passed.
  if (text == last_ && now - last_logged_ < interval_) {
    ++suppressed_;
    return;
  }
  if (text == last_ && suppressed_ > 0)
    logging::error(target, "{}（此前 {} 次相同错误未记录）", text, suppressed_);
  else
    logging::error(target, "{}", text);
  last_ = text;
  last_logged_ = now;
  suppressed_ = 0;
}

bool CapturePass::run(std::uint32_t poll_timeout_ms) {
  switch (source_->poll(poll_timeout_ms)) {
  case irsdk::PollOutcome::Timeout:
    return true;
  case irsdk::PollOutcome::NotConnected:
    if (last_layout_ && have_frame_) {
      if (auto fed = engine_->feed(*source_, *last_layout_, frame_); !fed)
        logging::error(kManagerLogTarget, "IRM 断连收尾失败: {}", fed.error());
      // The engine has seen the loss; the frame is not fed again.
      have_frame_ = false;
    }
    if (auto c = source_->reconnect(); !c) {
      logging::debug(kManagerLogTarget, "IRM 重连未成功: {}", c.error());
      return false;
    }
    return true;
  case irsdk::PollOutcome::Frame:
    break;
  }
  std::int32_t tick = 0;
  if (!source_->take_frame_into(frame_.bytes, tick))
    return true;
  have_frame_ = true;
  frame_.seq = seq_;
  frame_.wall_ms = clock_->unix_ms();
  // A negative tick would wrap to a huge unsigned value, so -1 is stored as 0.
  frame_.tick = static_cast<std::uint32_t>(tick < 0 ? 0 : tick);
  auto layout = source_->layout();
  if (!layout)
    layout = last_layout_;
  // With neither a current nor an earlier layout the frame is dropped, and seq_ does not advance.
  if (!layout)
    return true;
  if (auto fed = engine_->feed(*source_, *layout, frame_); !fed)
    feed_errors_.error(kManagerLogTarget, "IRM 采集 feed 错误: " + fed.error());
  last_layout_ = std::move(layout);
  ++seq_;
  return true;
}

void CapturePass::end_session() {
  if (auto ended = engine_->end_session(); !ended)
    logging::error(kManagerLogTarget, "IRM 采集退出收尾失败: {}", ended.error());
}

void run_capture_loop(IrmEngine& engine, irsdk::IrmSource& source, const std::atomic<bool>& stop,
                      std::atomic<bool>& recording, platform::Clock& clock,
                      const CaptureLoopOptions& options) {
  CapturePass pass(engine, source, clock);
  while (!stop.load()) {
    const bool connected = pass.run(options.poll_timeout_ms);
    recording.store(pass.recording());
    if (!connected)
      clock.sleep_for(options.reconnect_pause);
  }
  // The session is closed before the flag drops, so `recording` is not cleared while the last
  // segment is still open.
  pass.end_session();
  recording.store(false);
}

} // namespace gridlune::core::irm

#include "gridlune/core/irm/capture_loop.hpp"

#include <memory>

#include "gridlune/logging/log.hpp"

namespace gridlune::core::irm {

void RepeatedErrorLog::error(std::string_view target, const std::string& text) {
  const auto now = clock_->steady_now();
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

void run_capture_loop(IrmEngine& engine, format_irm::IrmSource& source,
                      const std::atomic<bool>& stop, std::atomic<bool>& recording,
                      platform::Clock& clock, const CaptureLoopOptions& options) {
  std::shared_ptr<const format_irm::IrmLayout> last_layout;
  format_irm::CapturedFrame frame;
  bool have_frame = false;
  std::uint64_t n = 0;
  RepeatedErrorLog feed_errors(clock);

  while (!stop.load()) {
    switch (source.poll(options.poll_timeout_ms)) {
    case format_irm::PollOutcome::Timeout:
      break;
    case format_irm::PollOutcome::NotConnected:
      if (last_layout && have_frame) {
        if (auto fed = engine.feed(source, *last_layout, frame); !fed)
          logging::error(kManagerLogTarget, "IRM 断连收尾失败: {}", fed.error());
      }
      if (auto c = source.reconnect(); !c) {
        logging::debug(kManagerLogTarget, "IRM 重连未成功: {}", c.error());
        clock.sleep_for(options.reconnect_pause);
      }
      recording.store(false);
      break;
    case format_irm::PollOutcome::Frame: {
      std::int32_t tick = 0;
      if (!source.take_frame_into(frame.bytes, tick))
        break;
      have_frame = true;
      frame.seq = n;
      frame.wall_ms = clock.unix_ms();
      frame.tick = static_cast<std::uint32_t>(tick < 0 ? 0 : tick);
      auto layout = source.layout();
      if (!layout)
        layout = last_layout;
      if (!layout) {
        recording.store(engine.has_active_session());
        break;
      }
      if (auto fed = engine.feed(source, *layout, frame); !fed)
        feed_errors.error(kManagerLogTarget, "IRM 采集 feed 错误: " + fed.error());
      last_layout = std::move(layout);
      recording.store(engine.has_active_session());
      ++n;
      break;
    }
    }
  }
  if (auto ended = engine.end_session(); !ended)
    logging::error(kManagerLogTarget, "IRM 采集退出收尾失败: {}", ended.error());
  recording.store(false);
}

} // namespace gridlune::core::irm

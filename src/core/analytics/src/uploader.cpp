/*
 * Runs the upload loop: takes due events from the queue, sends them as one batch and settles that
 * batch by the outcome. Taking a batch removes it from the queue, so each outcome must either
 * return its events or clear their retry counts.
 */
#include "gridlune/core/analytics/analytics.hpp"
#include "gridlune/logging/log.hpp"
#include "log_targets.hpp"

namespace gridlune::core::analytics {

using targets::kAnalytics;

namespace {

constexpr std::chrono::milliseconds kIdleSleep{5000};
constexpr std::size_t kBatchSize = 50;

} // namespace

void run_uploader(Analytics& analytics) {
  platform::Clock& clock = analytics.clock();
  AnalyticsQueue& queue = analytics.queue();
  clock.sleep_for(kIdleSleep);
  // The flag is read between batches, so a batch already taken is settled before the loop ends.
  while (!analytics.stop.load()) {
    // A sent batch is followed by the next without a sleep: 120 due events go out as 50, 50 and
    // 20.
    const std::vector<PendingEvent> batch = take_due_events(queue, clock.unix_ms(), kBatchSize);
    if (batch.empty()) {
      clock.sleep_for(kIdleSleep);
      continue;
    }
    const std::string base = analytics.api_base();
    const bool nightly = analytics.nightly();
    const ClientInfo info = build_client_info(analytics.install_id(), analytics.version(),
                                              nightly ? "nightly" : "stable", analytics.os(),
                                              analytics.device(), analytics.locale());
    const SendOutcome outcome = send_batch(base, info, batch, analytics.post());
    switch (outcome.kind) {
    case SendOutcome::Kind::Accepted:
      logging::info(kAnalytics, "埋点上报成功：{} 条（服务端受理 {} 条）", batch.size(),
                    outcome.accepted);
      forget_attempts(queue, batch);
      break;
    case SendOutcome::Kind::Rejected: {
      const std::size_t dropped = drop_batch(queue, batch);
      logging::error(kAnalytics, "埋点上报被拒绝，丢弃 {} 条：{}", dropped, outcome.message);
      break;
    }
    // The `true` keeps all events whatever their retry count, so `dropped` is 0 here.
    case SendOutcome::Kind::RateLimited: {
      const auto [kept, dropped] = requeue_with_backoff(queue, batch, clock.unix_ms(), true);
      (void)dropped;
      logging::warn(kAnalytics, "埋点上报被限流，{} 条留待重试：{}", kept, outcome.message);
      break;
    }
    // Being stopped is no failed attempt, so neither the retry count nor the retry time changes.
    case SendOutcome::Kind::Cancelled:
      put_back_batch(queue, batch);
      logging::info(kAnalytics, "埋点上报已停止，{} 条留待下次发送", batch.size());
      break;
    case SendOutcome::Kind::Failed: {
      const auto [kept, dropped] = requeue_with_backoff(queue, batch, clock.unix_ms(), false);
      logging::warn(kAnalytics, "埋点上报失败，{} 条将退避重试、丢弃 {} 条：{}", kept, dropped,
                    outcome.message);
      break;
    }
    }
  }
}

} // namespace gridlune::core::analytics

// The scheduler: a round on the simulator's disconnect and every 300 s, on a fake clock.
#include <gtest/gtest.h>

#include "picker_fixture.hpp"

namespace gridlune::core::picker {
namespace {

using namespace std::chrono_literals;
using test::PickerRig;

TEST(ScanSchedule, DisconnectEdges) {
  ScanSchedule s(platform::Clock::Steady{});
  const bool connected[] = {false, true, true, false, false, true, false, false};
  const bool edge[] = {false, false, false, true, false, false, true, false};
  for (std::size_t i = 0; i < std::size(connected); ++i)
    EXPECT_EQ(s.disconnected_edge(connected[i]), edge[i]) << "tick " << i;
}

TEST(ScanSchedule, PeriodInWholeSeconds) {
  const platform::Clock::Steady t0{std::chrono::hours(5)};
  ScanSchedule s(t0);
  EXPECT_FALSE(s.periodic_due(t0));
  EXPECT_FALSE(s.periodic_due(t0 + 299s + 999ms));
  EXPECT_TRUE(s.periodic_due(t0 + 300s));
  s.restart(t0 + 302s);
  EXPECT_FALSE(s.periodic_due(t0 + 600s));
  EXPECT_TRUE(s.periodic_due(t0 + 602s));
}

// Rounds the scheduler has run so far (each ends with its summary line).
std::size_t rounds(const PickerRig& rig) {
  return rig.logs.with("[IbtPicker] 本轮扫描完成").size();
}

TEST(Scheduler, RoundOnDisconnectAndEveryFiveMinutes) {
  PickerRig rig;
  rig.picker->set_running(true);
  rig.picker->start_scheduler();

  rig.clock->tick();
  rig.clock->tick();
  EXPECT_EQ(rounds(rig), 0u) << "no round at start-up";
  rig.connected = true;
  rig.clock->tick();
  EXPECT_EQ(rounds(rig), 0u);
  rig.connected = false;
  rig.clock->tick(); // t = 20 s
  EXPECT_EQ(rounds(rig), 1u) << "the disconnect starts a round within one tick";
  rig.clock->tick();
  EXPECT_EQ(rounds(rig), 1u) << "only the edge, not the disconnected state";

  for (int t = 6; t < 60; ++t)
    rig.clock->tick();
  EXPECT_EQ(rounds(rig), 1u) << "the disconnect round did not restart the period";
  rig.clock->tick(); // t = 300 s
  EXPECT_EQ(rounds(rig), 2u) << "first periodic round at 300 s";

  // A disconnect on the tick the period ends runs both rounds.
  for (int t = 61; t < 119; ++t)
    rig.clock->tick();
  rig.connected = true;
  rig.clock->tick(); // t = 595 s
  EXPECT_EQ(rounds(rig), 2u);
  rig.connected = false;
  rig.clock->tick(); // t = 600 s
  EXPECT_EQ(rounds(rig), 4u);
}

TEST(Scheduler, PeriodRestartsAfterTheRound) {
  PickerRig rig;
  test::write_bytes(rig.telemetry() / "a.ibt", test::lap_file_bytes({{1, 60}}));
  rig.clock->on_settle = [&] { rig.clock->advance(10s); }; // each round takes 12 s
  rig.picker->set_running(true);
  rig.picker->start_scheduler();
  for (int t = 0; t < 60; ++t)
    rig.clock->tick();
  ASSERT_EQ(rounds(rig), 1u);
  // The timer restarts when the round has ended (312 s), so the next round is due at 612 s,
  // sixty ticks later; counted from the round's start it would come two ticks earlier.
  for (int t = 0; t < 59; ++t)
    rig.clock->tick();
  EXPECT_EQ(rounds(rig), 1u);
  rig.clock->tick();
  EXPECT_EQ(rounds(rig), 2u);
}

TEST(Scheduler, FailingTickIsReportedAndTheLoopGoesOn) {
  PickerRig rig;
  rig.picker->set_running(true);
  rig.picker->start_scheduler();
  rig.connected = true;
  rig.clock->tick();
  rig.probe_throws = true;
  rig.clock->tick();
  const auto errors = rig.logs.with("[IbtPicker] 定时扫描出错: boom");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, logging::Level::Error);
  rig.probe_throws = false;
  rig.connected = false;
  rig.clock->tick();
  EXPECT_EQ(rounds(rig), 1u) << "the scheduler still runs its rounds";
}

TEST(Scheduler, RefusedRoundIsDropped) {
  PickerRig rig;
  rig.picker->set_running(true);
  rig.picker->start_scheduler();
  test::write_bytes(rig.telemetry() / "a.ibt", test::lap_file_bytes({{1, 60}}));
  rig.connected = true;
  rig.clock->tick();
  // While a command's round runs (held in its settle wait), the scheduler's round is refused.
  std::atomic<bool> in_round{false};
  std::atomic<bool> release{false};
  rig.clock->on_settle = [&] {
    in_round = true;
    while (!release)
      std::this_thread::yield();
  };
  std::thread command([&] { EXPECT_TRUE(rig.picker->scan_now().has_value()); });
  while (!in_round)
    std::this_thread::yield();
  rig.connected = false;
  rig.clock->tick();
  release = true;
  command.join();
  EXPECT_EQ(rounds(rig), 1u) << "only the command's round ran";
  EXPECT_TRUE(rig.logs.with("定时扫描出错").empty()) << "a refusal is not an error";
}

} // namespace
} // namespace gridlune::core::picker

#include "gridlune/core/iracing/link.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gridlune/logging/capture.hpp"
#include "gridlune/testkit/sdk_sim.hpp"

namespace gridlune::core::iracing {
namespace {

using namespace std::chrono_literals;
using platform::EventWait;

// An in-memory simulator that publishes a frame at each wait while it is "live", a monitor
// thread body driven on its fake clock, and a record of what the callback saw.
struct Rig {
  testkit::SdkSim sim;
  bool live = true; // frames keep coming
  int tick = 1;
  std::shared_ptr<IracingLinkState> state = std::make_shared<IracingLinkState>();
  struct Report {
    bool connected;
    bool flag_at_call;
    std::chrono::nanoseconds at;
  };
  std::vector<Report> reports;
  logging::LogCapture log;

  Rig() {
    sim.publish(tick);
    sim.sdk.on_wait = [this](std::uint32_t timeout_ms) {
      if (!live) {
        sim.sdk.fake_clock.advance(std::chrono::milliseconds(timeout_ms));
        return EventWait::TimedOut;
      }
      sim.sdk.fake_clock.advance(16ms);
      sim.publish(++tick);
      return EventWait::Signalled;
    };
  }
  // The ERROR lines logged, from the level on.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
      if (const auto at = line.find("[ERROR]"); at != std::string::npos)
        out.push_back(line.substr(at));
    return out;
  }

  IracingStatusCallback callback() {
    return [this](bool c) {
      reports.push_back({c, state->connected.load(), sim.sdk.fake_clock.elapsed() - start});
    };
  }

  // Runs the monitor's thread body for `passes` passes; `between(n)` runs after pass n.
  void run(int passes, const std::function<void(int)>& between = {}) {
    std::stop_source stop;
    int done = 0;
    sim.sdk.fake_clock.on_sleep([&](std::chrono::nanoseconds d) {
      if (d != kMonitorPeriod)
        return;
      ++done;
      if (between)
        between(done);
      if (done >= passes)
        stop.request_stop();
    });
    start = sim.sdk.fake_clock.elapsed();
    run_iracing_monitor(state, callback(), sim.sdk, stop.get_token());
    sim.sdk.fake_clock.on_sleep({});
  }
  std::chrono::nanoseconds start{};
};

TEST(Monitor, TheFirstPassConnectsAtOnceAndBroadcastsOnce) {
  Rig rig;
  rig.run(6);
  ASSERT_EQ(rig.reports.size(), 1u) << "no callback in a steady state";
  EXPECT_TRUE(rig.reports[0].connected);
  EXPECT_TRUE(rig.reports[0].flag_at_call) << "the flag is stored before the callback";
  EXPECT_LT(rig.reports[0].at, 5s) << "the first pass does not wait 5 s";
  EXPECT_EQ(rig.sim.sdk.broadcasts, (std::vector<std::uint64_t>{10 + 65536}));
  EXPECT_TRUE(rig.state->connected);
  EXPECT_TRUE(rig.errors().empty());
}

TEST(Monitor, NoSimulatorMeansNoCallbackAndAnOpenOnEveryPass) {
  Rig rig;
  rig.sim.sdk.running = false;
  rig.run(3);
  EXPECT_TRUE(rig.reports.empty());
  EXPECT_FALSE(rig.state->connected);
  EXPECT_TRUE(rig.sim.sdk.broadcasts.empty());
}

TEST(Monitor, MemoryWithoutFramesIsOpenedAgainOnTheNextPass) {
  Rig rig;
  rig.live = false;
  std::vector<std::chrono::nanoseconds> pass_ends;
  rig.run(3, [&](int) { pass_ends.push_back(rig.sim.sdk.fake_clock.elapsed() - rig.start); });
  EXPECT_TRUE(rig.reports.empty());
  EXPECT_EQ(rig.sim.sdk.opens, 3);
  // Each pass waits its 2000 ms for a frame, then 5 s pass between passes.
  ASSERT_EQ(pass_ends.size(), 3u);
  EXPECT_EQ(pass_ends[0], 2000ms + 5s);
  EXPECT_EQ(pass_ends[1] - pass_ends[0], 2000ms + 5s);
}

TEST(Monitor, AStallIsReportedOnTheFirstPassAfterThirtySeconds) {
  Rig rig;
  rig.run(12, [&](int n) {
    if (n == 1)
      rig.live = false; // frames stop after the first pass
  });
  ASSERT_EQ(rig.reports.size(), 2u);
  EXPECT_TRUE(rig.reports[0].connected);
  EXPECT_FALSE(rig.reports[1].connected);
  EXPECT_FALSE(rig.reports[1].flag_at_call);
  EXPECT_GE(rig.reports[1].at, 30s);
  EXPECT_LT(rig.reports[1].at, 30s + kMonitorPeriod + 2500ms);
  EXPECT_FALSE(rig.state->connected);
}

TEST(Monitor, AReconnectBroadcastsAgain) {
  Rig rig;
  rig.run(5, [&](int n) {
    if (n == 1)
      rig.sim.writer->set_connected(false); // the simulator leaves...
    if (n == 3) {
      rig.sim.writer->set_connected(true); // ...and comes back
    }
  });
  ASSERT_EQ(rig.reports.size(), 3u);
  EXPECT_EQ(rig.reports[1].connected, false);
  EXPECT_EQ(rig.reports[2].connected, true);
  EXPECT_EQ(rig.sim.sdk.broadcasts.size(), 2u) << "once per connection";
}

TEST(Monitor, AFailedBroadcastIsLoggedAndTheLinkStillCountsAsConnected) {
  Rig rig;
  rig.sim.sdk.broadcast_error = irsdk::IrsdkError::io("SendNotifyMessageW", 5);
  rig.run(3);
  ASSERT_EQ(rig.reports.size(), 1u);
  EXPECT_TRUE(rig.reports[0].connected);
  const auto errors = rig.errors();
  ASSERT_EQ(errors.size(), 1u) << "one line, no second broadcast for this connection";
  EXPECT_EQ(errors[0],
            "[ERROR][gridlune_pc_lib::core::iracing] 向 iRacing 广播遥测记录开启命令失败: " +
                rig.sim.sdk.broadcast_error->to_string());
}

TEST(Link, TheStatusRecordAndItsEvent) {
  IracingLinkState state;
  EXPECT_EQ(get_iracing_connection(state).to_json(), R"({"connected":false,"supported":true})");
  state.connected = true;
  EXPECT_EQ(get_iracing_connection(state).to_json(), R"({"connected":true,"supported":true})");
  EXPECT_EQ(iracing_status_json(false, true), R"({"connected":false,"supported":true})");
  platform::RecordingEventSink sink;
  emit_iracing_status(sink, true);
  EXPECT_EQ(sink.events(), (std::vector<platform::RecordingEventSink::Event>{
                               {"iracing://status", R"({"connected":true,"supported":true})"}}));
}

TEST(Link, AMonitorThreadThatCannotStartIsLoggedAndTheProgramGoesOn) {
  logging::LogCapture log;
  irsdk::FakeSdk sdk;
  const auto state =
      start_iracing_link([](bool) {}, sdk, [](std::function<void()>) { return false; });
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->connected);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ERROR][gridlune_pc_lib::core::iracing] 启动 iRacing "
                          "监视线程失败，本次运行不检测模拟器连接"),
            std::string::npos)
      << lines[0];
}

} // namespace
} // namespace gridlune::core::iracing

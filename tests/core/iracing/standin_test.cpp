// The link monitor against the stand-in program through the system's shared memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "gridlune/core/iracing/link.hpp"
#include "gridlune/testkit/standin.hpp"

namespace gridlune::core::iracing {
namespace {

using namespace std::chrono_literals;

TEST(MonitorWithStandIn, ConnectsInOnePassBroadcastsAndSeesTheStop) {
  auto sim = testkit::StandIn::start(
      GRIDLUNE_IRSDK_SIM, std::filesystem::path(GRIDLUNE_TESTDATA_DIR) / "amg_redbullring.ibt",
      {"--loop"});
  ASSERT_TRUE(sim) << sim.error();
  auto sdk = irsdk::make_system_sdk(irsdk::SdkObjectNames::with_suffix(sim->suffix));
  auto state = std::make_shared<IracingLinkState>();
  std::vector<bool> reported;
  IracingMonitor monitor(
      state, [&](bool c) { reported.push_back(c); }, *sdk);

  monitor.pass();
  EXPECT_TRUE(state->connected);
  EXPECT_EQ(reported, std::vector<bool>{true});
  const auto heard = sim->next_line_with("\"event\":\"broadcast\"", 10s);
  ASSERT_TRUE(heard);
  EXPECT_NE(heard->find("\"command\":10,\"argument\":1"), std::string::npos) << *heard;

  std::this_thread::sleep_for(100ms);
  monitor.pass();
  EXPECT_EQ(reported, std::vector<bool>{true}) << "still connected";

  const auto [stopped, code] = sim->stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(code, 0);
  monitor.pass();
  EXPECT_FALSE(state->connected);
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
  monitor.pass();
  EXPECT_EQ(reported.size(), 2u) << "nothing there: no further callback";
}

} // namespace
} // namespace gridlune::core::iracing

/*
 * Checks the live source by writing frames into an in-memory simulator image and polling them back
 * out. A helper opens the source and spends the first poll, which only learns the current tick, so
 * a test must publish again before it can get a frame. After each frame the source answers from
 * two places: variables found by name in the frame bytes, and the session text stored beside them.
 * The remaining tests cover taking a frame once, reusing the layout, and losing and regaining the
 * simulator.
 */
#include "irsdk/live_source.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gridlune/logging/capture.hpp"
#include "irsdk/fake_sdk.hpp"
#include "irsdk/image_writer.hpp"

namespace gridlune::irsdk {
namespace {

using format_irm::IrmVarHeader;
using format_irm::scan_session_ids;
using format_irm::SessionKind;
using T = SessionKind::Type;

// The id here, 456, differs from the 789 that the frames carry, so a test can tell which of the
// two the source reported. Only sessions 0 and 1 are listed; a lookup of another number has
// nothing to find.
const std::string kInfo = "WeekendInfo:\n SessionID: 456\nSessionInfo:\n Sessions:\n"
                          " - SessionNum: 0\n   SessionType: Practice\n"
                          " - SessionNum: 1\n   SessionType: Race\n";

// The defaults describe a race under way: state 4 is Racing and session 1 is the Race entry of
// kInfo.
struct FrameVals {
  std::int32_t state = 4;
  std::int32_t num = 1;
  std::int32_t unique = 789;
  std::uint8_t replay = 0;
};

// A simulator whose frames carry the session variables.
struct Sim {
  FakeSdk sdk;
  std::optional<SdkImageWriter> writer;
  int tick = 0;

  // The image gets its full size before the writer is built on it. The constructor also publishes
  // a first frame, so a source opened right afterwards has tick 1 to learn.
  explicit Sim(std::string info = kInfo, std::vector<IrsdkVarHeader> vars = default_vars()) {
    SdkImagePlan plan;
    plan.vars = std::move(vars);
    // Three 4-byte integers at 0, 4 and 8 and one byte at 12 use 13 of the 16 bytes; the rest stay
    // zero.
    plan.buf_len = 16;
    plan.session_info_capacity = 1024;
    sdk.image.resize(place_image(plan).total_size);
    writer.emplace(sdk.image, plan);
    writer->set_session_info(info);
    writer->set_connected(true);
    publish({});
  }
  // These offsets must agree with the ones publish writes to; moving a variable here alone would
  // make the source read another field's bytes.
  static std::vector<IrsdkVarHeader> default_vars() {
    return {IrsdkVarHeader::make("SessionState", telemetry_layout::kInt, 0),
            IrsdkVarHeader::make("SessionNum", telemetry_layout::kInt, 4),
            IrsdkVarHeader::make("SessionUniqueID", telemetry_layout::kInt, 8, 1, "", "", true),
            IrsdkVarHeader::make("IsReplayPlaying", telemetry_layout::kBool, 12)};
  }
  // The tick goes up before the frame is written, so tick holds the number of the newest published
  // frame and tests can compare against it.
  void publish(const FrameVals& v) {
    std::vector<std::uint8_t> f(16, 0);
    std::memcpy(f.data(), &v.state, 4);
    std::memcpy(f.data() + 4, &v.num, 4);
    std::memcpy(f.data() + 8, &v.unique, 4);
    f[12] = v.replay;
    writer->publish_frame(f, ++tick);
  }
};

// The source keeps using sim.sdk after this returns, so the Sim has to outlive it. The check is an
// EXPECT because an ASSERT cannot be used in a function that returns a value.
IrmSource connected(Sim& sim) {
  IrmSource source(IrsdkConfig{}, sim.sdk);
  EXPECT_EQ(source.poll(0), PollOutcome::Timeout) << "the first pass learns the tick";
  return source;
}

// The three frames go from values that are all known, to a session number missing from the text,
// to values outside both ranges. Each poll has to replace what the previous frame left behind.
TEST(IrmSource, ReadsTheSessionVariablesOfEachFrame) {
  Sim sim;
  auto source = connected(sim);
  EXPECT_EQ(source.session_type(), SessionKind::other_kind("")) << "reset until a frame";
  EXPECT_EQ(source.session_state(), SessionPhase::Invalid);
  sim.publish({4, 1, 789, 0});
  ASSERT_EQ(source.poll(0), PollOutcome::Frame);
  EXPECT_TRUE(source.is_connected());
  EXPECT_EQ(source.session_type(), SessionKind::of(T::Race));
  EXPECT_EQ(source.session_state(), SessionPhase::Racing);
  EXPECT_EQ(source.session_unique_id(), "456") << "the text's id comes first";
  EXPECT_FALSE(source.is_replay_playing());
  sim.publish({5, 7, 789, 1});
  ASSERT_EQ(source.poll(0), PollOutcome::Frame);
  EXPECT_EQ(source.session_state(), SessionPhase::Checkered);
  EXPECT_EQ(source.session_type(), SessionKind::other_kind("")) << "session 7 is not listed";
  EXPECT_TRUE(source.is_replay_playing());
  // State 9 lies past the known phases and gives Unknown, while session -2 is looked up as 0 and
  // so finds Practice.
  sim.publish({9, -2, 789, 0});
  ASSERT_EQ(source.poll(0), PollOutcome::Frame);
  EXPECT_EQ(source.session_state(), SessionPhase::Unknown);
  EXPECT_EQ(source.session_type(), SessionKind::of(T::Practice)) << "a negative number counts as 0";
}

// The text has no SessionID line, so the id falls back to the variable and is printed as a signed
// number.
TEST(IrmSource, WithoutAnIdInTheTextTheVariableIsUsed) {
  Sim sim("SessionInfo:\n - SessionNum: 1\n   SessionType: Race\n");
  auto source = connected(sim);
  sim.publish({4, 1, -3, 0});
  ASSERT_EQ(source.poll(0), PollOutcome::Frame);
  EXPECT_EQ(source.session_unique_id(), "-3");
}

// publish still writes its usual bytes, but the headers declare only Speed. A state of 4 therefore
// sits in the frame without being found, which shows that lookups go by name and not by a fixed
// offset.
TEST(IrmSource, MissingVariablesGiveTheirFallbacks) {
  Sim sim(kInfo, {IrsdkVarHeader::make("Speed", telemetry_layout::kFloat, 0)});
  auto source = connected(sim);
  sim.publish({});
  ASSERT_EQ(source.poll(0), PollOutcome::Frame);
  EXPECT_EQ(source.session_state(), SessionPhase::Invalid);
  EXPECT_EQ(source.session_type(), SessionKind::other_kind(""));
  EXPECT_FALSE(source.is_replay_playing());
  EXPECT_EQ(source.session_unique_id(), "456");
}

// An absent variable counts as Invalid, the same as 0. The values just outside the table, -1 and
// 7, give Unknown.
TEST(IrmSource, TheStateTable) {
  const std::pair<std::optional<std::int32_t>, SessionPhase> cases[] = {
      {std::nullopt, SessionPhase::Invalid},
      {0, SessionPhase::Invalid},
      {1, SessionPhase::GetInCar},
      {2, SessionPhase::Warmup},
      {3, SessionPhase::ParadeLaps},
      {4, SessionPhase::Racing},
      {5, SessionPhase::Checkered},
      {6, SessionPhase::CoolDown},
      {7, SessionPhase::Unknown},
      {-1, SessionPhase::Unknown}};
  for (const auto& [value, phase] : cases)
    EXPECT_EQ(session_phase_of(value), phase);
}

// A poll that returns Frame leaves one frame to collect, and either take method uses it up. The
// Timeout inside connected leaves none.
TEST(IrmSource, TakesTheLastFrameOnce) {
  Sim sim;
  auto source = connected(sim);
  EXPECT_FALSE(source.take_frame());
  sim.publish({3, 1, 1, 0});
  ASSERT_EQ(source.poll(0), PollOutcome::Frame);
  // The vector starts with the wrong size and filler bytes, so the later size check proves it was
  // resized to the whole frame.
  std::vector<std::uint8_t> bytes(3, 0xee);
  std::int32_t tick = 0;
  ASSERT_TRUE(source.take_frame_into(bytes, tick));
  EXPECT_EQ(tick, sim.tick);
  EXPECT_EQ(bytes.size(), 16u);
  EXPECT_FALSE(source.take_frame_into(bytes, tick));
  sim.publish({3, 1, 1, 0});
  ASSERT_EQ(source.poll(0), PollOutcome::Frame);
  const auto taken = source.take_frame();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->tick, sim.tick);
  EXPECT_FALSE(source.take_frame());
}

// Layouts are compared by pointer: the same pointer means the cached one was handed out again, a
// different one means it was rebuilt.
TEST(IrmSource, TheLayoutIsCachedUntilTheHeadersOrTheTextChange) {
  Sim sim;
  auto source = connected(sim);
  EXPECT_EQ(source.layout(), nullptr) << "not fresh before its first frame";
  sim.publish({});
  ASSERT_EQ(source.poll(0), PollOutcome::Frame);
  const auto first = source.layout();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(source.layout(), first) << "not rebuilt without a change";
  ASSERT_EQ(first->var_headers.size(), 4u);
  EXPECT_EQ(first->var_headers[2], (IrmVarHeader{"SessionUniqueID", "", "", 2, 8, 1, true}));
  EXPECT_EQ(first->tick_rate, 60u);
  EXPECT_EQ(first->ver, 2u);
  EXPECT_EQ(first->session_info.size(), 1024u) << "the whole region";

  // A new session-info text: a header must carry the text of the session it records.
  sim.writer->set_session_info("WeekendInfo:\n SessionID: 999\n");
  // The changed text is followed by a new frame and poll before the layout is asked for again. The
  // variable headers stay equal, so the text alone is enough to force a new layout.
  sim.publish({});
  ASSERT_EQ(source.poll(0), PollOutcome::Frame);
  const auto second = source.layout();
  ASSERT_NE(second, first);
  EXPECT_EQ(scan_session_ids(second->session_info), "999");
  EXPECT_EQ(second->var_headers, first->var_headers);
}

// A missing simulator is not fatal to the constructor: it logs one line and leaves the source
// unconnected. The capture must exist before the source, since the line is written during
// construction.
TEST(IrmSource, NotConnectedUntilTheSimulatorIsThereThenReconnects) {
  Sim sim;
  sim.sdk.running = false;
  logging::LogCapture log;
  IrmSource source(IrsdkConfig{}, sim.sdk);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].find(
          "[INFO][format_irm::content::source] 共享内存未就绪（iRacing 未启动？），进入监听重试: "),
      std::string::npos)
      << lines[0];
  // Polling an unconnected source reports NotConnected; the way back is an explicit reconnect,
  // which fails while the simulator is still absent.
  EXPECT_EQ(source.poll(1000), PollOutcome::NotConnected);
  EXPECT_FALSE(source.is_connected());
  EXPECT_FALSE(source.reconnect());
  sim.sdk.running = true;
  ASSERT_TRUE(source.reconnect());
  // A new connection learns the tick afresh, so its first poll times out just as after the first
  // opening.
  EXPECT_EQ(source.poll(0), PollOutcome::Timeout);
  sim.publish({});
  EXPECT_EQ(source.poll(0), PollOutcome::Frame);
  // The simulator leaves: the connection is lost until the next connect.
  sim.writer->set_connected(false);
  // Clearing the connected flag ends the connection at the next poll, and the layout goes with it
  // although one frame had been read.
  EXPECT_EQ(source.poll(0), PollOutcome::NotConnected);
  EXPECT_FALSE(source.is_connected());
  EXPECT_EQ(source.layout(), nullptr);
}

} // namespace
} // namespace gridlune::irsdk

/*
 * Tests the player that replays a recording into the simulator's shared-memory image, and the
 * parser of its command line. A fixture writes a small recording to a temporary directory, a
 * player is made from it, and a reader attached to a fake SDK checks what each step publishes
 * against the recording's own bytes. The player has to be started and marked connected before the
 * reader opens, and each step publishes one frame, so the tests control exactly which frame is
 * current.
 */
#include "irsdk_sim/player.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gridlune/testkit/ibt_builder.hpp"
#include "gridlune/testkit/temp_dir.hpp"
#include "irsdk/connection.hpp"
#include "irsdk/fake_sdk.hpp"
#include "irsdk_sim/command_line.hpp"

namespace gridlune::irsdk_sim {
namespace {

using irsdk::FrameWaitKind;
namespace t = gridlune::testkit;

constexpr int kFrames = 10;

// A recording of ten frames at 60 Hz.
struct Fixture {
  // Declared before path because members are initialised in this order and path is built from dir.
  t::TempDir dir{"gl-irsdk-sim"};
  std::filesystem::path path = dir / "rec.ibt";
  t::IbtBuilder builder;
  Fixture() {
    builder.tick_rate(60)
        .channel("SessionTime", t::kDouble, 1, "s")
        .channel("SessionState", t::kInt)
        .channel("Speed", t::kFloat, 1, "m/s")
        .channel("CarIdxLap", t::kInt, 4)
        .channel("IsReplayPlaying", t::kBool)
        .session_info(t::session_info_yaml(t::SessionInfoSpec{}))
        .frames(kFrames, [](std::uint64_t f, t::FrameWriter& w) {
          // Time, speed and laps change with the frame number, so a frame published out of turn
          // differs in its bytes. The state stays at 3, which makes an override of it easy to see.
          w.set("SessionTime", static_cast<double>(f) / 60.0);
          w.set("SessionState", 3);
          w.set("Speed", static_cast<double>(f) * 1.5);
          for (int i = 0; i < 4; ++i)
            w.set("CarIdxLap", static_cast<double>(f + i), i);
        });
    EXPECT_TRUE(builder.write_to(path));
  }
  // Cuts frame f out of a fresh build of the file, starting at data_start + f * len. The frame
  // number must be below kFrames, as nothing checks it here.
  std::vector<std::uint8_t> ibt_frame(std::uint64_t f) const {
    const auto bytes = builder.build();
    const auto len = static_cast<std::size_t>(builder.effective_buf_len());
    const auto* start = bytes.data() + builder.data_start() + f * len;
    return {start, start + len};
  }
};

// A player writing into a FakeSdk, with a reader on it.
struct Live {
  irsdk::FakeSdk sdk;
  Player player;
  std::optional<irsdk::IrsdkConnection> reader;

  // The order matters: the image gets its size before start is given it, and the status is set
  // before the reader opens.
  explicit Live(Player p) : player(std::move(p)) {
    sdk.image.resize(player.image_size());
    player.start(sdk.image);
    player.set_connected(true);
    auto c = irsdk::open_irsdk({}, sdk);
    EXPECT_TRUE(c) << c.error().to_string();
    reader.emplace(std::move(*c));
    // Nothing has been stepped yet, so the reader must find a connected simulator without a frame.
    EXPECT_EQ(irsdk::wait_for_frame(*reader, 0).kind, FrameWaitKind::Timeout);
  }
  // Steps once and reads the frame.
  const irsdk::IrsdkFrame* next() {
    if (!player.step())
      return nullptr;
    // A wait of 0 ms is enough because step has already published the frame on this same thread.
    const auto got = irsdk::wait_for_frame(*reader, 0);
    EXPECT_EQ(got.kind, FrameWaitKind::Frame);
    return got.frame;
  }
};

// The error texts are evaluated only when an expectation fails, since gtest builds the message on
// that branch alone.
Player make_player(const Fixture& f, PlayerOptions options = {}) {
  auto rec = load_recording(f.path);
  EXPECT_TRUE(rec) << rec.error();
  auto p = Player::create(std::move(*rec), std::move(options));
  EXPECT_TRUE(p) << p.error();
  return std::move(*p);
}

TEST(Player, PublishesTheRecordingsLayoutAndFramesUnchanged) {
  const Fixture f;
  Live live(make_player(f));
  const auto& vars = live.reader->vars();
  ASSERT_EQ(vars.size(), 5u);
  EXPECT_EQ(vars[3].name(), "CarIdxLap");
  EXPECT_EQ(vars[3].count, 4);
  EXPECT_EQ(vars[2].unit(), "m/s");
  EXPECT_EQ(live.reader->header().tick_rate, 60);
  // The region is far longer than its text, so the comparison below stops at the first zero byte.
  const std::string info(live.reader->session_info().begin(), live.reader->session_info().end());
  EXPECT_EQ(info.substr(0, info.find('\0')), t::session_info_yaml(t::SessionInfoSpec{}));
  EXPECT_GE(info.size(), 512u * 1024u) << "the session-info region is the simulator's size";
  for (int n = 0; n < kFrames; ++n) {
    const auto* frame = live.next();
    ASSERT_NE(frame, nullptr);
    // Ticks count from 1, so frame n carries tick n + 1.
    EXPECT_EQ(frame->tick, n + 1);
    EXPECT_EQ(frame->data, f.ibt_frame(static_cast<std::uint64_t>(n))) << "frame " << n;
  }
  EXPECT_FALSE(live.player.step()) << "the end of the recording without --loop";
}

TEST(Player, LoopingStartsOverWithRisingTicks) {
  const Fixture f;
  PlayerOptions o;
  o.loop = true;
  Live live(make_player(f, o));
  // 23 steps cross the end of the recording twice. Step n = 20 must show tick 21 with the data of
  // frame 0: the data starts over, the tick does not.
  for (int n = 0; n < 2 * kFrames + 3; ++n) {
    const auto* frame = live.next();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->tick, n + 1);
    EXPECT_EQ(frame->data, f.ibt_frame(static_cast<std::uint64_t>(n % kFrames)));
  }
}

TEST(Player, OverridesHoldFromTheirTimeOnAndTheLastOneWins) {
  const Fixture f;
  PlayerOptions o;
  // Frame n plays at n / 60 s.
  o.overrides = {{"SessionState", 5, 6 / 60.0},
                 {"SessionState", 4, 3 / 60.0},
                 {"CarIdxLap", -1, 8 / 60.0},
                 {"IsReplayPlaying", 1, 0}};
  Live live(make_player(f, o));
  const std::vector<int> states = {3, 3, 3, 4, 4, 4, 5, 5, 5, 5};
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_NE(live.next(), nullptr);
    const auto view = live.reader->frame_view();
    EXPECT_EQ(irsdk::get_int(view, "SessionState"), states[static_cast<std::size_t>(n)]) << n;
    EXPECT_EQ(irsdk::get_bool(view, "IsReplayPlaying"), true);
    // Entry 3 holds n + 3 in the recording. The override names no entry, yet from frame 8 on this
    // one reads -1 too.
    EXPECT_EQ(irsdk::get_int(view, "CarIdxLap", 3), n >= 8 ? -1 : n + 3) << n;
    // Speed has no override and must come through as the recorded float, for example 4.5 in frame
    // 3.
    EXPECT_EQ(irsdk::get_value(view, "Speed"), irsdk::VarValue(static_cast<float>(n * 1.5)));
  }
}

TEST(Player, AnotherSessionInfoReplacesTheRecordingsAtItsTime) {
  const Fixture f;
  PlayerOptions o;
  o.session_info = "---\nWeekendInfo:\n SubSessionID: 777\n";
  // Frame 4 is the first at or after this time, so four steps pass unchanged and the fifth brings
  // the new text.
  o.session_info_at = 4 / 60.0;
  Live live(make_player(f, o));
  const auto first = live.reader->session_info_marker();
  for (int n = 0; n < 4; ++n) {
    ASSERT_NE(live.next(), nullptr);
    EXPECT_FALSE(live.player.session_info_changed());
  }
  ASSERT_NE(live.next(), nullptr);
  EXPECT_TRUE(live.player.session_info_changed());
  // The marker is how a reader notices a new text without comparing the whole region.
  EXPECT_NE(live.reader->session_info_marker(), first);
  const std::string info(live.reader->session_info().begin(), live.reader->session_info().end());
  EXPECT_EQ(info.substr(0, info.find('\0')), *o.session_info);
  ASSERT_NE(live.next(), nullptr);
  EXPECT_FALSE(live.player.session_info_changed()) << "published once";
}

TEST(Player, UnknownOverrideAndUnreadableRecordingsAreErrors) {
  const Fixture f;
  auto rec = load_recording(f.path);
  ASSERT_TRUE(rec);
  PlayerOptions o;
  o.overrides = {{"NoSuchVar", 1, 0}};
  EXPECT_EQ(Player::create(std::move(*rec), o).error(), "unknown variable: NoSuchVar");
  EXPECT_FALSE(load_recording(f.dir / "missing.ibt"));
  // The temporary stream is destroyed at the end of the statement, so the file exists, closed and
  // with no bytes, when it is loaded.
  std::ofstream(f.dir / "empty.ibt", std::ios::binary).flush();
  EXPECT_FALSE(load_recording(f.dir / "empty.ibt"));
}

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  const char* error; // empty: parses
};

// gtest finds this overload by the argument's type and uses it to print the parameter; otherwise
// it would dump the struct's raw bytes.
void PrintTo(const ArgsCase& c, std::ostream* os) {
  *os << c.name;
}

class Args : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(Args, ParseOrGiveTheMistake) {
  const auto r = parse_command_line(GetParam().args);
  // The two branches let a failure name its cause: a refused good line prints its error, and an
  // accepted bad line shows up as "parsed" against the expected text.
  if (std::string(GetParam().error).empty())
    EXPECT_TRUE(r) << r.error();
  else
    EXPECT_EQ(r ? std::string("parsed") : r.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Args,
    ::testing::Values(ArgsCase{"Minimal", {"--ibt", "a.ibt"}, ""},
                      ArgsCase{"Everything",
                               {"--ibt", "a.ibt", "--rate", "0", "--loop", "--set",
                                "SessionState=4@1.5", "--set", "Speed=-3", "--session-info",
                                "race.yaml", "--session-info-at", "20", "--object-suffix", "-x",
                                "--stop-on-eof"},
                               ""},
                      ArgsCase{"NoFile", {"--loop"}, "--ibt FILE is required"},
                      ArgsCase{"MissingValue", {"--ibt"}, "--ibt needs a value"},
                      ArgsCase{"NegativeRate",
                               {"--ibt", "a", "--rate", "-1"},
                               "--rate needs a number of frames per second: -1"},
                      ArgsCase{"SetWithoutValue",
                               {"--ibt", "a", "--set", "Speed"},
                               "--set needs VAR=VALUE@SECONDS: Speed"},
                      ArgsCase{"SetBadValue",
                               {"--ibt", "a", "--set", "Speed=fast@1"},
                               "--set: bad value in Speed=fast@1"},
                      ArgsCase{"SetBadTime",
                               {"--ibt", "a", "--set", "Speed=1@soon"},
                               "--set: bad time in Speed=1@soon"},
                      ArgsCase{"Unknown", {"--ibt", "a", "--fast"}, "unknown argument: --fast"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(CommandLine, OverridesKeepTheirValueAndTime) {
  const auto r = parse_command_line(
      {"--ibt", "a", "--set", "SessionState=5@12.5", "--set", "IsReplayPlaying=1"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->overrides.size(), 2u);
  EXPECT_EQ(r->overrides[0].var, "SessionState");
  EXPECT_EQ(r->overrides[0].value, 5);
  EXPECT_EQ(r->overrides[0].at_seconds, 12.5);
  // Without an @SECONDS part the time is 0, so the override holds from the first frame.
  EXPECT_EQ(r->overrides[1].at_seconds, 0);
}

} // namespace
} // namespace gridlune::irsdk_sim

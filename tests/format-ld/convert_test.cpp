/*
 * Tests the conversion of an IBT recording into an LD file and its LDX sidecar, from whole
 * conversions down to the functions that pick header texts, bound the output size and write the
 * sample data. The fixture gives each test a fresh temporary folder, the recording builders fill
 * it with a synthetic IBT file, and the tests then check the result, the bytes on disk and the
 * folder listing, which exposes any leftover temporary file. Lower-level tests skip the disk for
 * the output: they parse a recording, wrap it in a frame source, compute a layout and call
 * write_ld_data on an in-memory output that counts writes or tracks finished ranges. The
 * file-size-limit tests change process-wide state and must restore it before they assert on the
 * outcome.
 */
#include "format_ld/convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "format_ld/header.hpp"
#include "format_ld/ibt_source.hpp"
#include "format_ld/ld_image.hpp"
#include "format_ld/ldx.hpp"
#include "format_ld/write_ld.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/testkit/ibt_builder.hpp"
#include "gridlune/testkit/stretched_recording.hpp"
#include "gridlune/testkit/temp_dir.hpp"

#if defined(__linux__)
#include <csignal>
#include <sys/resource.h>
#endif

namespace gridlune::format_ld {
namespace {

namespace fs = std::filesystem;
using gridlune::testkit::DriverSpec;
using gridlune::testkit::IbtBuilder;
using gridlune::testkit::SessionInfoSpec;
using gridlune::testkit::SessionSpec;

// A file that cannot be opened gives an empty vector rather than an error, so callers first assert
// that the conversion succeeded or go on to compare the content.
std::vector<std::uint8_t> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a fixed-width, NUL-padded header field. The cut is at the first NUL; a field filled to its
// last byte has none, find gives npos and substr then keeps the whole width. The range is not
// checked, so at + width must lie within b.
std::string text_at(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t width) {
  std::string s(reinterpret_cast<const char*>(b.data() + at), width);
  return s.substr(0, s.find('\0'));
}

// GoogleTest builds a new fixture object for each test, so temp_ is a new folder every time and
// tests cannot see each other's files. The class shares its name with the testkit type it holds,
// which is why that type is written with its full namespace below.
class TempDir : public ::testing::Test {
protected:
  void SetUp() override { dir_ = temp_.path(); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Lists names of files and folders directly in the test folder, without descending. The order of
  // a directory iterator is unspecified, so the names are sorted to make comparison with a literal
  // list stable.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  gridlune::testkit::TempDir temp_{"gridlune-ld"};
  fs::path dir_;
};

// A two-lap recording at 60 Hz with the usual channels, its frame records about as wide as the
// simulator's own (which hold a few hundred channels).
IbtBuilder recording(std::uint64_t frames, SessionInfoSpec spec = {}) {
  // Lap takes the values 0, 1 and 2, each for a third of the frames: with 3'600 frames, frame
  // 1'199 gives 3'597 / 3'600 = 0 and frame 1'200 gives 1. LapDistPct falls back to 0 at the same
  // frames, so lap number and distance agree.
  IbtBuilder b;
  b.tick_rate(60)
      .channel("Padding", gridlune::testkit::kFloat, 64)
      .channel("Speed", gridlune::testkit::kFloat, 1, "m/s")
      .channel("RPM", gridlune::testkit::kFloat, 1, "revs/min")
      .channel("Lap", gridlune::testkit::kInt)
      .channel("LapDistPct", gridlune::testkit::kFloat, 1, "%")
      .channel("PlayerCarIdx", gridlune::testkit::kInt)
      .channel("Lat", gridlune::testkit::kDouble, 1, "deg")
      .channel("Lon", gridlune::testkit::kDouble, 1, "deg");
  b.session_info(gridlune::testkit::session_info_yaml(spec));
  // The callback divides by frames, which is fine for an empty recording because it runs once per
  // frame. It captures the count by value, so it does not depend on this function's argument
  // staying alive.
  b.frames(frames, [frames](std::uint64_t f, gridlune::testkit::FrameWriter& w) {
    w.set("Speed", 30.0 + static_cast<double>(f % 100) * 0.25);
    w.set("RPM", 5'000.0 + static_cast<double>(f));
    w.set("Lap", static_cast<double>(f * 3 / frames));
    w.set("LapDistPct", static_cast<double>((f * 3) % frames) / static_cast<double>(frames));
    w.set("PlayerCarIdx", 0);
    w.set("Lat", 47.2197);
    w.set("Lon", 14.7647);
  });
  return b;
}

// End-to-end check with known numbers: 3'600 frames at 60 Hz split into three equal laps give
// 1'200 frames, or 20 seconds, per lap. That is where the expected total of 3 laps and the fastest
// time of 0:20.000 come from.
TEST_F(TempDir, ConvertsAndWritesTheSidecar) {
  ASSERT_TRUE(recording(3'600).write_to(path("run.ibt")));
  const auto result = convert_ibt_to_ld(path("run.ibt"), path("run.ld"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->ibt_path, path("run.ibt"));
  EXPECT_EQ(result->ld_path, path("run.ld"));
  EXPECT_EQ(result->frame_count, 3'600u);
  EXPECT_EQ(result->channel_count, 365u);
  // The sample count is frames times channels, here 1'314'000, whatever number of source columns
  // the recording really has.
  EXPECT_EQ(result->sample_count, 3'600u * 365);
  EXPECT_EQ(entries(), (std::vector<std::string>{"run.ibt", "run.ld", "run.ldx"}));
  const auto ld = slurp(path("run.ld"));
  // The text fields are 64 bytes wide at fixed offsets: driver at 158, vehicle at 222 and venue at
  // 350. Other tests read the same places, so a moved header field fails in several of them.
  EXPECT_EQ(text_at(ld, 158, 64), "Test Driver");
  EXPECT_EQ(text_at(ld, 222, 64), "mercedesamggt4");
  EXPECT_EQ(text_at(ld, 350, 64), "Red Bull Ring");
  const auto ldx = slurp(path("run.ldx"));
  const std::string doc(ldx.begin(), ldx.end());
  // The sidecar's venue is the short track name, while the LD header above carries the display
  // name of the same track.
  EXPECT_NE(doc.find("<String Id=\"Venue\" Value=\"spielberg gp\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<Numeric Id=\"Venue Length\" Value=\"4.280000\" Unit=\"km\"/>"),
            std::string::npos);
  EXPECT_NE(doc.find("<String Id=\"Total Laps\" Value=\"3\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<String Id=\"Fastest Time\" Value=\"0:20.000\"/>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("StartingPressure\" Value=\"162\" Unit=\"kPa\"/>"), std::string::npos);
}

// The empty listing matters as much as the message: a missing source must be noticed before an
// output or temporary file is created.
TEST_F(TempDir, MissingSourceIsReportedAndWritesNothing) {
  const auto result = convert_ibt_to_ld(path("nope.ibt"), path("out.ld"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "IBT 文件不存在: " + path("nope.ibt"));
  EXPECT_TRUE(entries().empty());
}

// The reader's own error text must reach the caller unchanged. The source holds the four bytes of
// "tiny", hence the 4 in the message, and its stream is closed before the conversion so that those
// bytes are on disk.
TEST_F(TempDir, InvalidSourceKeepsTheReadersMessage) {
  { std::ofstream(path("short.ibt")) << "tiny"; }
  const auto result = convert_ibt_to_ld(path("short.ibt"), path("out.ld"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "ibt 文件太小: 4 bytes < 112 最小");
  EXPECT_EQ(entries(), std::vector<std::string>{"short.ibt"});
}

// With no frame there is no player index, so the header texts come from the fallback rules: the
// unnamed first driver is passed over for "Second", and the vehicle is the last part of the path,
// "gt3car" instead of "folder\\gt3car". The sidecar still reports one lap.
TEST_F(TempDir, WithoutFramesTheFileHoldsOnlyFuelDensity) {
  SessionInfoSpec spec;
  spec.drivers = {DriverSpec{.car_idx = 3, .user_name = "", .car_path = ""},
                  DriverSpec{.car_idx = 4, .user_name = "Second", .car_path = "folder\\gt3car"}};
  ASSERT_TRUE(recording(0, spec).write_to(path("empty.ibt")));
  const auto result = convert_ibt_to_ld(path("empty.ibt"), path("empty.ld"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->frame_count, 0u);
  EXPECT_EQ(result->sample_count, 0u);
  const auto ld = slurp(path("empty.ld"));
  // An exact size pins the fixed part of the format: any extra or missing byte in the headers, or
  // a sample written for a recording without frames, changes it.
  EXPECT_EQ(ld.size(), 58'648u);
  EXPECT_EQ(text_at(ld, 158, 64), "Second");
  EXPECT_EQ(text_at(ld, 222, 64), "gt3car");
  const auto ldx = slurp(path("empty.ldx"));
  EXPECT_NE(std::string(ldx.begin(), ldx.end()).find("\"Total Laps\" Value=\"1\""),
            std::string::npos);
}

// Each refused pair would make one output path land on the source or on the other output.
// Comparing the spelling of paths is not enough, as the pair through "sub/.." shows, so that
// folder has to exist for the path to resolve.
TEST_F(TempDir, RefusesToOverwriteTheSource) {
  ASSERT_TRUE(recording(30).write_to(path("run.ibt")));
  const auto before = slurp(path("run.ibt"));
  fs::create_directories(dir_ / "sub");
  // A valid recording under the sidecar's extension: converting it to run.ld would derive run.ldx
  // as the sidecar and so replace the source.
  ASSERT_TRUE(recording(30).write_to(path("run.ldx")));
  const std::pair<std::string, std::string> refused[] = {
      {path("run.ibt"), path("run.ibt")}, // the LD path is the source
      {path("run.ibt"),
       (dir_ / "sub" / ".." / "run.ibt").string()}, // the same file, spelled otherwise
      {path("run.ldx"), path("run.ld")},            // the sidecar would be the source
      {path("run.ibt"), path("out.ldx")},           // the LD file would be its own sidecar
  };
  for (const auto& [ibt, ld] : refused) {
    SCOPED_TRACE(ld);
    const auto result = convert_ibt_to_ld(ibt, ld);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("拒绝覆盖"), std::string::npos);
  }
  // The message alone does not prove that nothing happened; unchanged source bytes and an
  // unchanged listing do.
  EXPECT_EQ(slurp(path("run.ibt")), before);
  EXPECT_EQ(entries(), (std::vector<std::string>{"run.ibt", "run.ldx", "sub"}));
}

// Two failures after a successful export, one at the final rename and one because the target
// folder does not exist. Neither may touch run.ld, run.ldx or leave a temporary file, which the
// listing and the byte comparison confirm.
TEST_F(TempDir, AFailedWriteKeepsTheEarlierExport) {
  ASSERT_TRUE(recording(600).write_to(path("run.ibt")));
  ASSERT_TRUE(convert_ibt_to_ld(path("run.ibt"), path("run.ld")).has_value());
  const auto good = slurp(path("run.ld"));
  // The LD path is now a folder with content: the rename over it fails.
  const auto blocked = path("blocked.ld");
  // The folder gets a child because an empty directory could be removed or replaced more easily;
  // one with content makes the rename fail.
  fs::create_directories(fs::path(blocked) / "x");
  const auto result = convert_ibt_to_ld(path("run.ibt"), blocked);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
  EXPECT_EQ(entries(), (std::vector<std::string>{"blocked.ld", "run.ibt", "run.ld", "run.ldx"}));
  // A missing folder: nothing is created.
  EXPECT_FALSE(convert_ibt_to_ld(path("run.ibt"), path("missing/run.ld")).has_value());
  EXPECT_EQ(slurp(path("run.ld")), good);
}

#if defined(__linux__)
// A write that fails half-way (here: the file-size limit) leaves the earlier file whole and no
// temporary file behind.
TEST_F(TempDir, AWriteFailingHalfWayLeavesNoTrace) {
  const std::vector<std::uint8_t> old(1'000, 7);
  // Calls the file writer directly, without a recording, so that the test controls the exact
  // number of bytes. The declared size and the single write at offset 0 cover the same range.
  const auto write_bytes = [](const fs::path& target, const std::vector<std::uint8_t>& bytes) {
    return write_ld_file(target, bytes.size(),
                         [&](LdOutput& out) { return out.write_at(0, bytes); });
  };
  ASSERT_TRUE(write_bytes(path("out.ld"), old).has_value());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with an error code instead, and the code under test can report it.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Lowering the soft limit alone lets an unprivileged process raise it again. The 1'000 bytes
  // written earlier fit below 4'096, the 100'000 bytes that follow do not.
  small.rlim_cur = 4'096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = write_bytes(path("out.ld"), std::vector<std::uint8_t>(100'000, 1));
  // Limit and signal handler belong to the whole process, so both are restored before any
  // assertion on the result: a failed ASSERT returns at once and would otherwise leave later tests
  // under the small limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(result.has_value());
  // Error 27 is EFBIG on Linux, the code for a file that grows past the limit. Seeing it shows
  // that the write itself failed, not some earlier step.
  EXPECT_NE(result.error().find("(os error 27)"), std::string::npos) << result.error();
  EXPECT_EQ(slurp(path("out.ld")), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.ld"});
}

// The disk fills between the LD file and its sidecar (here: a file-size limit only the large
// sidecar exceeds). The conversion still succeeds, and the sidecar of the earlier conversion,
// which describes another recording, is gone rather than left beside the new LD file.
TEST_F(TempDir, ASidecarThatCannotBeWrittenTakesTheEarlierOneAway) {
  ASSERT_TRUE(recording(10).write_to(path("run.ibt")));
  ASSERT_TRUE(convert_ibt_to_ld(path("run.ibt"), path("run.ld")).has_value());
  ASSERT_TRUE(fs::is_regular_file(path("run.ldx")));
  SessionInfoSpec big;
  // The 4'000 setup lines inflate the sidecar, while the LD file does not grow with them. This is
  // what lets a single limit stop one output and let the other pass.
  for (int i = 0; i < 4'000; ++i)
    big.car_setup.push_back("   Setting" + std::to_string(i) + ": " + std::to_string(i) + " mm");
  // Replaces the first source while the limit is still at its normal value; the large session text
  // would count against the limit here too.
  ASSERT_TRUE(recording(10, big).write_to(path("run.ibt")));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100'000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = convert_ibt_to_ld(path("run.ibt"), path("run.ld"));
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->frame_count, 10u);
  // run.ldx existed after the first conversion and must now be missing. No temporary file may
  // remain from the failed attempt either.
  EXPECT_EQ(entries(), (std::vector<std::string>{"run.ibt", "run.ld"}));
}
#endif

// An LD name up to the file-name limit converts: the temporary names stay short. At 255 bytes
// the sidecar's name (one byte longer) cannot exist, which is no error.
TEST_F(TempDir, LdNamesUpToTheFileNameLimit) {
  ASSERT_TRUE(recording(60).write_to(path("run.ibt")));
  // The sidecar's name is one byte longer than the LD name: 254 gives 255, the longest name usual
  // file systems accept, and 255 gives 256. The shorter 238 still leaves some room for a suffix.
  for (const std::size_t length : {238u, 254u, 255u}) {
    const std::string ld = std::string(length - 3, 'n') + ".ld";
    const auto result = convert_ibt_to_ld(path("run.ibt"), path(ld));
    ASSERT_TRUE(result.has_value()) << length << ": " << result.error();
    EXPECT_TRUE(fs::is_regular_file(path(ld))) << length;
    // The overload with an error code is needed because looking up the overlong name fails, and
    // the other overload would throw. With the error code it returns false, which is the expected
    // value at 255.
    std::error_code too_long; // the 256-byte sidecar name cannot even be looked up
    EXPECT_EQ(fs::is_regular_file(path(ld.substr(0, ld.size() - 3) + ".ldx"), too_long),
              length < 255)
        << length;
  }
  EXPECT_EQ(entries().size(), 6u); // run.ibt, three LD files, two sidecars: no temporary file
}

// The LD file is the product and the sidecar an extra, so a blocked sidecar path leaves the result
// successful. The folder has content, so it cannot be deleted as an empty one, and it must still
// be listed afterwards.
TEST_F(TempDir, ASidecarThatCannotBeWrittenIsNotAnError) {
  ASSERT_TRUE(recording(60).write_to(path("run.ibt")));
  fs::create_directories(dir_ / "run.ldx" / "x"); // a folder where the sidecar would go
  const auto result = convert_ibt_to_ld(path("run.ibt"), path("run.ld"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(fs::is_regular_file(path("run.ld")));
  EXPECT_EQ(entries(), (std::vector<std::string>{"run.ibt", "run.ld", "run.ldx"}));
}

// One row of the driver and vehicle table. An empty player means that the recording has no frame
// to read an index from, which differs from an index that matches no driver.
struct TextsCase {
  const char* what;
  std::vector<LdDriver> drivers;
  std::optional<std::int32_t> player;
  std::string driver, vehicle;
};

// Driver name and vehicle are chosen separately. A car found through the player index gives its
// whole path, "y\\b"; without a match the fallback keeps what follows the last backslash, "b". In
// the unnamed-player row the name therefore comes from A while the vehicle is still the whole path
// of car 2. A path ending in a backslash leaves an empty vehicle, not the unknown text.
TEST(LdHeaderTexts, DriverAndVehicleRules) {
  const TextsCase cases[] = {
      {"player's car", {{"A", "x\\a", 0}, {"B", "y\\b", 2}}, 2, "B", "y\\b"},
      {"no frames", {{"", "", 0}, {"B", "y\\b", 2}}, std::nullopt, "B", "b"},
      {"negative index", {{"A", "x\\a", 0}, {"B", "y\\b", 2}}, -1, "A", "a"},
      {"player unnamed", {{"A", "x\\a", 0}, {"", "y\\b", 2}}, 2, "A", "y\\b"},
      {"index matches nobody", {{"A", "plain", 0}}, 7, "A", "plain"},
      {"path ending in a backslash", {{"A", "dir\\", 0}}, 5, "A", ""},
      {"nobody", {}, 0, "Unknown Driver", "Unknown Car"},
      {"empty names and paths", {{"", "", 0}}, 0, "Unknown Driver", "Unknown Car"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LdSessionInfo info;
    info.drivers = c.drivers;
    const auto t = ld_header_texts(info, c.player);
    EXPECT_EQ(t.driver, c.driver);
    EXPECT_EQ(t.vehicle, c.vehicle);
  }
}

// The steps build on the same info object, so their order matters: each assignment overrides the
// previous state. A display name wins over the track name, and the unknown text is used when both
// are empty.
TEST(LdHeaderTexts, VenueAndSessionTypeRules) {
  LdSessionInfo info;
  EXPECT_EQ(ld_header_texts(info, 0).venue, "Unknown Track");
  EXPECT_EQ(ld_header_texts(info, 0).session_type, "Practice");
  info.track_name = "spielberg gp";
  EXPECT_EQ(ld_header_texts(info, 0).venue, "spielberg gp");
  info.track_display_name = "Red Bull Ring";
  EXPECT_EQ(ld_header_texts(info, 0).venue, "Red Bull Ring");

  info.sessions = {{"Practice", 1}, {"Qualify", 2}, {"Offline Testing", 3}};
  // No session has number 5, so the fallback runs. It passes over "Practice" and takes "Qualify";
  // once the number is 3, the matching session wins, even though it is "Offline Testing".
  info.current_session_num = 5;
  EXPECT_EQ(ld_header_texts(info, 0).session_type, "Qualify");
  info.current_session_num = 3;
  EXPECT_EQ(ld_header_texts(info, 0).session_type, "Offline Testing");
  // A matching session with an empty type counts as no answer, so the fallback goes on to "Race".
  // In the next step the sole session is "Offline Testing" without a match, and the result is the
  // default "Practice" instead.
  info.sessions = {{"", 3}, {"Race", 4}};
  EXPECT_EQ(ld_header_texts(info, 0).session_type, "Race");
  info.sessions = {{"Offline Testing", 1}};
  EXPECT_EQ(ld_header_texts(info, 0).session_type, "Practice");
}

// The player is the second driver, so a lookup that ignored the index would give "Pace". The whole
// path "cars\\gt4" also shows that the match was made through the index and not through the
// fallback.
TEST_F(TempDir, PlayerIndexComesFromTheFirstFrame) {
  SessionInfoSpec spec;
  spec.drivers = {DriverSpec{.car_idx = 0, .user_name = "Pace", .car_path = "safety\\pacecar"},
                  DriverSpec{.car_idx = 1, .user_name = "Me", .car_path = "cars\\gt4"}};
  // Type and name differ on purpose: the sidecar must show the type, "Lone Qualify".
  spec.sessions = {SessionSpec{.num = 0, .type = "Lone Qualify", .name = "QUALIFY"}};
  IbtBuilder b;
  b.channel("PlayerCarIdx", gridlune::testkit::kInt).channel("Lap", gridlune::testkit::kInt);
  b.session_info(gridlune::testkit::session_info_yaml(spec));
  b.frames(3, [](std::uint64_t, gridlune::testkit::FrameWriter& w) { w.set("PlayerCarIdx", 1); });
  ASSERT_TRUE(b.write_to(path("p.ibt")));
  ASSERT_TRUE(convert_ibt_to_ld(path("p.ibt"), path("p.ld")).has_value());
  const auto ld = slurp(path("p.ld"));
  EXPECT_EQ(text_at(ld, 158, 64), "Me");
  EXPECT_EQ(text_at(ld, 222, 64), "cars\\gt4");
  const auto ldx = slurp(path("p.ldx"));
  EXPECT_NE(std::string(ldx.begin(), ldx.end()).find("\"Session\" Value=\"Lone Qualify\""),
            std::string::npos);
}

// The recording has frames but no PlayerCarIdx channel, which is treated as index 0. Car 0 is
// listed second, so a fallback to the first driver would give "One" and fail the test.
TEST_F(TempDir, MissingPlayerIndexCountsAsCarZero) {
  SessionInfoSpec spec;
  spec.drivers = {DriverSpec{.car_idx = 1, .user_name = "One", .car_path = "x\\one"},
                  DriverSpec{.car_idx = 0, .user_name = "Zero", .car_path = "y\\zero"}};
  IbtBuilder b;
  b.channel("Lap", gridlune::testkit::kInt);
  b.session_info(gridlune::testkit::session_info_yaml(spec));
  b.frames(2);
  ASSERT_TRUE(b.write_to(path("z.ibt")));
  ASSERT_TRUE(convert_ibt_to_ld(path("z.ibt"), path("z.ld")).has_value());
  const auto ld = slurp(path("z.ld"));
  EXPECT_EQ(text_at(ld, 158, 64), "Zero");
  EXPECT_EQ(text_at(ld, 222, 64), "y\\zero"); // found through the index: the whole path
}

// A header whose frame length is far below what its variables need, and that gives no record
// count, makes every few bytes a frame: the LD would be hundreds of times its source. Such an
// export is refused before anything is written; a recording as the simulator writes it is not.
TEST_F(TempDir, LdSizeIsBoundedByItsSource) {
  const fs::path recorded = GRIDLUNE_TESTDATA_DIR;
  ASSERT_TRUE(recording(3'600).write_to(path("narrow.ibt")));
  // The overrides patch 32-bit header values after the layout is known: the frame length at byte
  // 36 becomes 2 and the record count at byte 140 becomes 0. The data stays as long as before, so
  // dividing it by 2 bytes per frame gives a huge frame count.
  ASSERT_TRUE(
      recording(3'600).override_i32(36, 2).override_i32(140, 0).write_to(path("bufLen2.ibt")));
  struct Case {
    const char* name;
    std::string source;
    bool refused;
  };
  // The refused case comes last and shares out.ld with the others. Accepted cases therefore delete
  // their outputs, or its check that no LD file exists would find theirs.
  const Case cases[] = {
      {"recorded", (recorded / "amg_redbullring.ibt").string(), false},
      {"synthetic", path("narrow.ibt"), false},
      {"bufLen 2 without a record count", path("bufLen2.ibt"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source_size = fs::file_size(c.source);
    const auto result = convert_ibt_to_ld(c.source, path("out.ld"));
    if (c.refused) {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with("LD 文件将达 ")) << result.error();
      // The message is matched in two parts because the LD size between them is not worked out
      // here. The source size and path are checked exactly.
      EXPECT_NE(result.error().find(" bytes, 超过 IBT 源文件 " + std::to_string(source_size) +
                                    " bytes 的 16 倍, 拒绝导出: " + c.source),
                std::string::npos)
          << result.error();
      EXPECT_FALSE(fs::exists(path("out.ld")));
      EXPECT_FALSE(fs::exists(path("out.ldx")));
      for (const auto& name : entries())
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      const auto ld_size = fs::file_size(path("out.ld"));
      EXPECT_LE(ld_size, ld_size_limit(source_size));
      fs::remove(path("out.ld"));
      fs::remove(path("out.ldx"));
    }
  }
  // The recorded file's LD is about 1.3 times its size.
  const auto amg = recorded / "amg_redbullring.ibt";
  ASSERT_TRUE(convert_ibt_to_ld(amg.string(), path("amg.ld")).has_value());
  const double ratio =
      static_cast<double>(fs::file_size(path("amg.ld"))) / static_cast<double>(fs::file_size(amg));
  EXPECT_GT(ratio, 1.0);
  EXPECT_LT(ratio, 2.0);
}

#if defined(__linux__)
// The result names the LD file by its path text: a path that is not UTF-8 would be printed as
// another name than the file written, so it is refused before anything is written.
TEST_F(TempDir, AnLdPathThatIsNotUtf8IsRefused) {
  ASSERT_TRUE(recording(60).write_to(path("run.ibt")));
  // The byte 0xE9 followed by a dot is an incomplete UTF-8 sequence. Linux accepts it in a file
  // name, but the error text has to be printable, so the byte appears there as the replacement
  // character U+FFFD.
  const std::string bad = path("caf\xe9.ld");
  const auto result = convert_ibt_to_ld(path("run.ibt"), bad);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "LD 文件路径不是有效的 UTF-8: " + path("caf\uFFFD.ld"));
  EXPECT_EQ(entries(), std::vector<std::string>{"run.ibt"});
}
#endif

// The limit is the fixed part plus 16 times the source, so 1'000 source bytes add 16'000. The
// fixed part keeps tiny recordings exportable, since their headers alone outweigh them. For a
// source of an eighth of the 64-bit range the product would be about twice that range, so the
// result must stop at the maximum instead of wrapping to a small limit.
TEST(LdSizeLimit, SixteenTimesTheSourceBesideTheFixedPart) {
  EXPECT_EQ(ld_size_limit(0), LD_DATA_START);
  EXPECT_EQ(ld_size_limit(1'000), LD_DATA_START + 16'000);
  EXPECT_EQ(ld_size_limit(std::numeric_limits<std::uint64_t>::max() / 8),
            std::numeric_limits<std::uint64_t>::max());
}

// Checks a recorded file rather than a built one, with loose bounds: enough frames to be a real
// session, the right venue and a sidecar.
TEST_F(TempDir, RealRecordingConverts) {
  const fs::path source = fs::path(GRIDLUNE_TESTDATA_DIR) / "amg_redbullring.ibt";
  ASSERT_TRUE(fs::is_regular_file(source)) << source;
  const auto result = convert_ibt_to_ld(source.string(), path("amg.ld"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_GT(result->frame_count, 1'000u);
  const auto ld = slurp(path("amg.ld"));
  EXPECT_EQ(text_at(ld, 350, 64), "Red Bull Ring");
  EXPECT_TRUE(fs::exists(path("amg.ldx")));
}

// A file that takes every way a column is read: scalars held once, a name held twice, an array
// read at the player's element, the steering torque's six sub-samples, and a wheel array.
IbtBuilder mixed_recording(std::uint64_t frames) {
  namespace t = gridlune::testkit;
  IbtBuilder b;
  b.tick_rate(60)
      .channel("SessionTime", t::kDouble, 1, "s")
      .channel("Speed", t::kFloat, 1, "m/s")
      .channel("Speed", t::kFloat, 1, "m/s")
      .channel("RPM", t::kFloat, 3, "revs/min")
      .channel("Lap", t::kInt)
      .channel("LapDistPct", t::kFloat, 1, "%")
      .channel("PlayerCarIdx", t::kInt)
      .channel("Gear", t::kInt)
      .channel("OnPitRoad", t::kBool)
      .channel("OilTemp", t::kFloat, 1, "F")
      .channel("LFpressure", t::kFloat, 1, "psi")
      .channel("SteeringWheelTorque_ST", t::kFloat, 6, "N*m")
      .channel("ShockDefl", t::kFloat, 4, "m")
      .channel("Lat", t::kDouble, 1, "deg")
      .channel("Lon", t::kDouble, 1, "deg");
  b.session_info(t::session_info_yaml({}));
  b.frames(frames, [frames](std::uint64_t f, t::FrameWriter& w) {
    const double x = static_cast<double>(f);
    // The two Speed columns start at 30 and 31 and rise at different rates, so reading the wrong
    // one changes the output.
    w.set_at(0, x / 60.0).set_at(1, 30.0 + x * 0.125).set_at(2, 31.0 + x * 0.25);
    for (int e = 0; e < 3; ++e)
      w.set_at(3, 5'000.0 + x + e * 100.0, e);
    w.set_at(4, static_cast<double>(f * 5 / frames));
    w.set_at(5, static_cast<double>((f * 5) % frames) / static_cast<double>(frames));
    // The player index cycles through 0, 1 and 2, which moves the RPM element from frame to frame:
    // frame 4 has index 1, whose element holds 5'000 + 4 + 100 = 5'104. Code that kept the first
    // frame's index would give other bytes.
    w.set_at(6, static_cast<double>(f % 3)).set_at(7, static_cast<double>(f % 7));
    w.set_at(8, static_cast<double>(f % 2)).set_at(9, 150.0 + x * 0.01).set_at(10, 25.5);
    for (int e = 0; e < 6; ++e)
      w.set_at(11, (x - 300.0) * 0.03125 + e, e);
    for (int e = 0; e < 4; ++e)
      w.set_at(12, x * 0.0001 * (e + 1), e);
    // The position is set from frame 90 on, so the recording also has a stretch at its start
    // without one.
    if (f >= 90) {
      w.set_at(13, 47.2197 + x * 1e-7).set_at(14, -14.7647 - x * 1e-7);
    }
  });
  return b;
}

// The LD bytes (the conversion's date and time aside) and the sidecar's, pinned to what the
// frame-by-frame export gave: a faster export must not change a byte.
TEST_F(TempDir, OutputStaysAsItWas) {
  const fs::path recorded = GRIDLUNE_TESTDATA_DIR;
  // The helper returns an error text, and an empty one means success.
  ASSERT_EQ(gridlune::testkit::write_stretched_recording(recorded / "amg_redbullring.ibt",
                                                         path("stretched.ibt"), {9'000, 1'800}),
            "");
  ASSERT_TRUE(mixed_recording(5'000).write_to(path("mixed.ibt")));
  struct Case {
    const char* name;
    std::string source;
    std::string ld_digest, ldx_digest;
  };
  const Case cases[] = {
      {"amg", (recorded / "amg_redbullring.ibt").string(), "783272981994854030bfcc490e4d5e48",
       "83fa47d0afcb6f6fee12f806dd5e4ed4"},
      {"valid", (recorded / "teamjorge_valid_test_file.ibt").string(),
       "27ed02d84a8eb0d423e290bd805544e0", "81319e56a84a0dc65ab9324e8dd619cd"},
      {"stretched", path("stretched.ibt"), "7f317070ba46663f9062a8567b2b5184",
       "d6e7c8c43fba1e817f519df055e474c5"},
      {"mixed", path("mixed.ibt"), "d322500a4f7066514bdbf4219097e2fa",
       "8deda7c36e3d00f24b105d9ae1621439"},
  };
  for (const auto& c : cases) {
    const auto result = convert_ibt_to_ld(c.source, path("out.ld"));
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    auto ld = slurp(path("out.ld"));
    ASSERT_GT(ld.size(), LD_HEADER_TIME + 16) << c.name;
    // The header holds the moment of the conversion, which differs on each run, so both 16-byte
    // fields are zeroed before hashing. The sidecar is hashed as it is, so it must not depend on
    // the time of the run.
    std::fill_n(ld.begin() + LD_HEADER_DATE, 16, std::uint8_t{0});
    std::fill_n(ld.begin() + LD_HEADER_TIME, 16, std::uint8_t{0});
    EXPECT_EQ(platform::md5_hex(ld), c.ld_digest) << c.name;
    EXPECT_EQ(platform::md5_hex(slurp(path("out.ldx"))), c.ldx_digest) << c.name;
  }
}

// LD bytes kept in memory, written from any thread; with `fail_at`, that write (counted from 1)
// and every later one fail.
class BufferOutput final : public LdOutput {
public:
  explicit BufferOutput(std::uint64_t size, int fail_at = 0) : bytes(size), fail_at_(fail_at) {}
  std::expected<void, std::string> write_at(std::uint64_t offset,
                                            std::span<const std::uint8_t> data) override {
    // The atomic increment gives each write its own number, even with several threads. Testing for
    // n at or above the threshold keeps the output failing once it has begun, as a full disk
    // would; a threshold of 0 turns this off.
    const int n = ++writes_;
    if (fail_at_ > 0 && n >= fail_at_)
      return std::unexpected(std::string("disk full"));
    // Testing the offset first keeps the subtraction from wrapping, and comparing sizes this way
    // avoids the overflow that offset plus length could have.
    if (offset > bytes.size() || data.size() > bytes.size() - offset)
      return std::unexpected(std::string("out of range"));
    // Copies without a lock, which is valid as long as concurrent writes cover different bytes.
    // The buffer starts zeroed, so gaps that nobody writes also compare equal between runs.
    std::memcpy(bytes.data() + offset, data.data(), data.size());
    return {};
  }
  std::vector<std::uint8_t> bytes;

private:
  int fail_at_;
  std::atomic<int> writes_{0};
};

// LD bytes in memory that also keep which ranges were reported finished, and notice a write
// into one of them.
class FinishedTracker final : public LdOutput {
public:
  explicit FinishedTracker(std::uint64_t size) : bytes(size) {}
  std::expected<void, std::string> write_at(std::uint64_t offset,
                                            std::span<const std::uint8_t> data) override {
    // One mutex guards bytes, ranges and the event counter, so a write and a report from different
    // threads are put in a definite order.
    const std::lock_guard lock(mutex_);
    if (offset > bytes.size() || data.size() > bytes.size() - offset)
      return std::unexpected(std::string("out of range"));
    for (const auto& [from, to] : ranges) {
      // Overlap test for half-open ranges: with [100, 200) finished, a write starting at 200 is
      // allowed, one starting at 199 is not.
      if (offset < to && from < offset + data.size())
        written_again = true;
    }
    std::memcpy(bytes.data() + offset, data.data(), data.size());
    // Writes and the first report draw from the same counter, so their numbers can be compared.
    // Counting starts at 1, which leaves 0 to mean that nothing has happened yet.
    last_write = ++events_;
    return {};
  }
  void finished(std::uint64_t offset, std::uint64_t length) noexcept override {
    const std::lock_guard lock(mutex_);
    ranges.emplace_back(offset, offset + length);
    if (first_finished == 0)
      first_finished = ++events_;
  }
  std::vector<std::uint8_t> bytes;
  // The fields are public for the test to read once write_ld_data has returned; while it runs,
  // they are changed under the mutex.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges; // [from, to)
  bool written_again = false;
  std::uint64_t first_finished = 0;
  std::uint64_t last_write = 0;

private:
  std::mutex mutex_;
  std::uint64_t events_ = 0;
};

// While the export runs it reports the sample bytes that are final, so that a file on disk can
// start storing them: a reported byte is never written again, the reports do not overlap, lie
// within the sample data, start before the last write, and leave the bytes as they were.
TEST_F(TempDir, FinishedRangesAreReportedOnceAndNeverWrittenAgain) {
  ASSERT_TRUE(mixed_recording(14'000).write_to(path("mixed.ibt")));
  const auto file = format_ibt::parse_ibt_file(path("mixed.ibt"));
  ASSERT_TRUE(file.has_value()) << file.error();
  const IbtFrameSource source(*file);
  const LdSessionInfo info = ld_session_info(*file);
  const auto layout = ld_layout(source.frame_count());
  ASSERT_TRUE(layout.has_value());
  // A single-threaded export into a plain buffer is the reference for the tracked runs. Texts,
  // date and time are fixed strings so that the header bytes match as well.
  BufferOutput plain(layout->file_size);
  ASSERT_TRUE(write_ld_data(source, info, {"D", "C", "V", "S"}, {"01/02/2026", "03:04:05"}, *layout,
                            plain, 1)
                  .has_value());
  for (const std::size_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    FinishedTracker out(layout->file_size);
    const auto laps = write_ld_data(source, info, {"D", "C", "V", "S"}, {"01/02/2026", "03:04:05"},
                                    *layout, out, threads);
    ASSERT_TRUE(laps.has_value()) << laps.error();
    EXPECT_TRUE(out.bytes == plain.bytes);
    EXPECT_FALSE(out.written_again);
    ASSERT_FALSE(out.ranges.empty());
    // The first report must come before the last write. Reporting everything at the end would
    // satisfy the other checks but give no head start on storing the data.
    EXPECT_LT(out.first_finished, out.last_write);
    auto ranges = out.ranges;
    // Reports arrive in an order that depends on the threads. Once sorted by start, comparing each
    // range with its neighbour is enough to prove that none overlap. The work is done on a copy.
    std::sort(ranges.begin(), ranges.end());
    EXPECT_GE(ranges.front().first, LD_DATA_START);
    EXPECT_LE(ranges.back().second, layout->file_size);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LT(ranges[i].first, ranges[i].second);
      if (i > 0) {
        EXPECT_LE(ranges[i - 1].second, ranges[i].first);
      }
    }
    // The long channel (six samples a frame) is reported in pieces, not only once it is whole.
    std::set<std::uint64_t> channel_ends = {layout->file_size};
    for (const auto& place : layout->channels)
      channel_ends.insert(place.offset);
    EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(),
                            [&](const auto& r) { return !channel_ends.contains(r.second); }));
  }
}

// The channels are shared out between threads: however many there are, and whether the frames
// are in memory or read from the file block by block, the bytes are the same; a failing write
// on any thread ends the export with its error.
TEST_F(TempDir, EveryThreadCountWritesTheSameBytes) {
  ASSERT_TRUE(mixed_recording(5'000).write_to(path("mixed.ibt")));
  const fs::path recorded = GRIDLUNE_TESTDATA_DIR;
  for (const auto& source_path :
       {fs::path(path("mixed.ibt")), recorded / "teamjorge_valid_test_file.ibt"}) {
    SCOPED_TRACE(source_path.string());
    const auto whole = format_ibt::parse_ibt_file(source_path);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    auto handle = platform::ReadFile::open(source_path);
    ASSERT_TRUE(handle.has_value()) << handle.error();
    // This parse leaves the frames in the file, so the streamed source needs the open handle as
    // well as the header. The parse above holds the frames in memory, and both describe the same
    // recording.
    const auto head = format_ibt::parse_ibt_file(*handle, false);
    ASSERT_TRUE(head.has_value()) << head.error();
    const IbtFrameSource in_memory(*whole);
    const IbtFrameSource streamed(*head, *handle);
    const LdSessionInfo info = ld_session_info(*whole);
    const LdHeaderTexts texts = ld_header_texts(info, first_player_car_idx(*whole));
    const auto layout = ld_layout(in_memory.frame_count());
    ASSERT_TRUE(layout.has_value());

    // The first run, in memory with one thread, sets the reference. It is declared outside the
    // source loop, so the streamed runs are compared with the in-memory bytes too.
    std::vector<std::uint8_t> expected;
    std::vector<std::int32_t> expected_laps;
    for (const LdFrameSource* source : {static_cast<const LdFrameSource*>(&in_memory),
                                        static_cast<const LdFrameSource*>(&streamed)}) {
      for (const std::size_t threads : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(threads);
        BufferOutput out(layout->file_size);
        const auto laps =
            write_ld_data(*source, info, texts, {"01/02/2026", "03:04:05"}, *layout, out, threads);
        ASSERT_TRUE(laps.has_value()) << laps.error();
        if (expected.empty()) {
          expected = out.bytes;
          expected_laps = *laps;
        }
        EXPECT_TRUE(out.bytes == expected);
        EXPECT_EQ(*laps, expected_laps);
      }
      // Failing at the second write hits the export near its start, failing at the twentieth hits
      // it later. With three threads, the others must stop as well, and the caller must get the
      // output's own error text.
      for (const int fail_at : {2, 20}) {
        SCOPED_TRACE(fail_at);
        BufferOutput out(layout->file_size, fail_at);
        const auto laps =
            write_ld_data(*source, info, texts, {"01/02/2026", "03:04:05"}, *layout, out, 3);
        ASSERT_FALSE(laps.has_value());
        EXPECT_EQ(laps.error(), "disk full");
      }
    }
  }
}

// A recording cut short after its header was read (a copy still being written, a disk error):
// the blocks read ahead of their use report the failure instead of handing over stale records,
// wherever the file ends.
TEST_F(TempDir, ARecordingCutShortWhileReadIsAnError) {
  const fs::path recorded = GRIDLUNE_TESTDATA_DIR;
  ASSERT_EQ(gridlune::testkit::write_stretched_recording(recorded / "amg_redbullring.ibt",
                                                         path("long.ibt"), {12'000, 1'800}),
            "");
  const auto full = fs::file_size(path("long.ibt"));
  // The cuts fall early, in the middle and just before the end. The last one matters because
  // nearly the whole file still reads correctly, and the error comes with the final blocks.
  for (const double kept : {0.2, 0.5, 0.97}) {
    SCOPED_TRACE(kept);
    // The previous round truncated the file, so it is written anew. The order that follows is the
    // point of the test: open, read the header, then shorten, so that the frame count still
    // describes the full recording.
    ASSERT_EQ(gridlune::testkit::write_stretched_recording(recorded / "amg_redbullring.ibt",
                                                           path("long.ibt"), {12'000, 1'800}),
              "");
    auto handle = platform::ReadFile::open(path("long.ibt"));
    ASSERT_TRUE(handle.has_value()) << handle.error();
    const auto head = format_ibt::parse_ibt_file(*handle, false);
    ASSERT_TRUE(head.has_value()) << head.error();
    fs::resize_file(path("long.ibt"),
                    static_cast<std::uintmax_t>(static_cast<double>(full) * kept));
    const IbtFrameSource streamed(*head, *handle);
    const LdSessionInfo info = ld_session_info(*head);
    const auto layout = ld_layout(streamed.frame_count());
    ASSERT_TRUE(layout.has_value());
    // Both the single-threaded and the shared export must notice the missing data. The error text
    // is not compared, as it may depend on where the read stops.
    for (const std::size_t threads : {1u, 3u}) {
      BufferOutput out(layout->file_size);
      const auto laps = write_ld_data(streamed, info, {"D", "C", "V", "S"},
                                      {"01/02/2026", "03:04:05"}, *layout, out, threads);
      EXPECT_FALSE(laps.has_value()) << threads;
    }
  }
}

} // namespace
} // namespace gridlune::format_ld

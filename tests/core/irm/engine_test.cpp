/*
 * Drives the change detector and the recording engine through made-up capture frames, and checks
 * the events raised, the segment files written and what reaches the part sink. Detector tests are
 * tables of steps played over one tracker, so each frame is judged against what the earlier ones
 * left behind. Engine tests go through a rig that sets a fake source, feeds it with a numbered
 * frame and collects the hand-offs in memory, while the segments go to a real temporary folder.
 * The rig builds its engine on first use, so the size cap and the file layer must be set before
 * the first feed. Tests that compare whole file names set the process's time zone first, because
 * the names carry local time.
 */
#include "gridlune/core/irm/engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gridlune/logging/capture.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/testkit/irm_check.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::irm {
namespace {

namespace fs = std::filesystem;
using format_irm::SessionKind;
using irsdk::SessionPhase;
using K = SessionEvent::Kind;
using T = SessionKind::Type;

// Each getter reads its field at the time of the call, so a test changes the next frame by
// assigning a field. The default phase is Warmup, in which a race connects but does not start.
struct FakeCapture final : irsdk::CaptureSource {
  bool connected = true;
  bool replay = false;
  SessionKind kind = SessionKind::of(T::Race);
  SessionPhase state = SessionPhase::Warmup;
  std::optional<std::string> unique_id = "1";

  bool is_connected() const override { return connected; }
  bool is_replay_playing() const override { return replay; }
  SessionKind session_type() const override { return kind; }
  SessionPhase session_state() const override { return state; }
  std::optional<std::string> session_unique_id() const override { return unique_id; }
};

// Serves the kinds that carry no data; id and type changes hold an old and a new value and have
// their own factories.
SessionEvent ev(K k) {
  return SessionEvent::of(k);
}

// One frame of a script: what the source says, and the events expected.
struct Step {
  // A field a step leaves out takes the default here, not the value of the step before. A step
  // that names only its events is thus a connected race in Racing with id "1", and a changed id or
  // kind must be repeated in each step that keeps it.
  bool connected = true;
  bool replay = false;
  SessionKind kind = SessionKind::of(T::Race);
  SessionPhase state = SessionPhase::Racing;
  std::optional<std::string> id = "1";
  std::vector<SessionEvent> events{};
};

void run_script(const std::vector<Step>& steps) {
  // One tracker lives through the whole script; a new one per frame would report Connected every
  // time.
  ChangeTracker t;
  FakeCapture src;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    src.connected = s.connected;
    src.replay = s.replay;
    src.kind = s.kind;
    src.state = s.state;
    src.unique_id = s.id;
    // The vectors are compared in order, so the sequence of events within a frame is part of the
    // expectation. A mismatch does not stop the script, and the frame number tells which step
    // failed.
    EXPECT_EQ(detect_changes(t, src), s.events) << "frame " << i;
  }
}

const SessionKind kRace = SessionKind::of(T::Race);
const SessionKind kPractice = SessionKind::of(T::Practice);

// The session opens on ParadeLaps, before Racing, and finishes on the first Checkered frame. The
// second Checkered and the CoolDown raise nothing, so the finish is reported once.
TEST(DetectChanges, ARaceFromWarmupToCoolDown) {
  run_script({
      {.state = SessionPhase::Warmup, .events = {ev(K::Connected)}},
      {.state = SessionPhase::ParadeLaps, .events = {ev(K::SessionStarted)}},
      {.state = SessionPhase::Racing},
      {.state = SessionPhase::Checkered, .events = {ev(K::SessionFinished)}},
      {.state = SessionPhase::Checkered},
      {.state = SessionPhase::CoolDown},
  });
}

// Seeing the flag on connecting blocks a start even when the phase goes back to Racing. Only the
// CoolDown frame lifts the block, and the next Racing frame starts a session.
TEST(DetectChanges, JoiningAtTheFlagRecordsNothingUntilTheWindowIsLeft) {
  run_script({
      {.state = SessionPhase::Checkered, .events = {ev(K::Connected)}},
      {.state = SessionPhase::Checkered},
      {.state = SessionPhase::Racing}, // still blocked: the flag was seen
      {.state = SessionPhase::CoolDown},
      {.state = SessionPhase::Racing, .events = {ev(K::SessionStarted)}},
  });
}

// The third frame shows another kind and id, yet the fourth, back at the race and id "1", raises
// only ReplayStopped. Had the tracker stored the replay's values, that frame would report changes
// and end the session.
TEST(DetectChanges, AReplayPausesWithoutEndingTheSession) {
  run_script({
      {.events = {ev(K::Connected), ev(K::SessionStarted)}},
      {.replay = true, .events = {ev(K::ReplayStarted)}},
      {.replay = true, .kind = kPractice, .id = "2"}, // not looked at while the replay plays
      {.replay = false, .events = {ev(K::ReplayStopped)}},
      {.state = SessionPhase::Checkered, .events = {ev(K::SessionFinished)}},
  });
}

// The change is reported before the end it causes, and the new start waits one frame. After the
// absent id the tracker has nothing to compare "3" with, so the running session goes on.
TEST(DetectChanges, ANewUniqueIdEndsTheSessionAndStartsOnTheNextFrame) {
  run_script({
      {.events = {ev(K::Connected), ev(K::SessionStarted)}},
      {.id = "2", .events = {SessionEvent::id_changed("1", "2"), ev(K::SessionEnded)}},
      {.id = "2", .events = {ev(K::SessionStarted)}},
      {.id = std::nullopt}, // an absent id raises nothing
      {.id = "3"},          // nor does the first one after it
  });
}

// Unlike a new id, a change to Race starts the session in the same frame. Practice ends the
// running session and starts none, although the phase is still Racing.
TEST(DetectChanges, TypeChangesEndOrStartTheSession) {
  run_script({
      {.events = {ev(K::Connected), ev(K::SessionStarted)}},
      {.kind = kPractice,
       .events = {SessionEvent::type_changed(kRace, kPractice), ev(K::SessionEnded)}},
      {.kind = kRace,
       .events = {SessionEvent::type_changed(kPractice, kRace), ev(K::SessionStarted)}},
  });
}

// The kind remembered across the gap is Race, so reconnecting in Practice reports a type change
// right after Connected. The second disconnected frame is silent because the loss was already
// reported.
TEST(DetectChanges, ADisconnectEndsTheSessionAndForgetsTheIdButNotTheKind) {
  run_script({
      {.kind = kPractice, .events = {ev(K::Connected)}},
      {.kind = kRace,
       .events = {SessionEvent::type_changed(kPractice, kRace), ev(K::SessionStarted)}},
      {.connected = false, .events = {ev(K::Disconnected), ev(K::SessionEnded)}},
      {.connected = false},
      // A new id after the reconnect raises no UniqueIdChanged; a new kind does.
      {.kind = kPractice,
       .id = "9",
       .events = {ev(K::Connected), SessionEvent::type_changed(kRace, kPractice)}},
  });
}

// An engine over a temporary folder, a recording part sink and a fake clock.
struct PartRecord {
  fs::path path;
  records::IrmPartMeta meta;
  std::uint32_t index;
};
// Keeps copies in the order of the hand-offs, so tests can check order, index and metadata after
// the session is over. Nothing is uploaded or deleted, which leaves the segments on disk for
// inspection.
struct RecordingSink final : IrmPartSink {
  std::vector<PartRecord> parts;
  int resets = 0;
  void enqueue_part(const fs::path& p, const records::IrmPartMeta& m, std::uint32_t i) override {
    parts.push_back({p, m, i});
  }
  void reset_uploaded_parts() override { ++resets; }
};

// The ids differ so that a mix-up shows: 555 starts the file names, while 777 goes into the
// derived session id. The driver's name is found by matching DriverCarIdx with the CarIdx of an
// entry in Drivers.
const std::string kInfo = "WeekendInfo:\n TrackName: monza full\n TrackID: 239\n SeriesID: 12\n"
                          " SeasonID: 34\n SessionID: 555\n SubSessionID: 777\n"
                          "DriverInfo:\n DriverCarIdx: 0\n Drivers:\n - CarIdx: 0\n"
                          "   UserName: Test Driver\n";

// Holds a single variable; tests append a second one to get a layout that differs and forces a new
// segment.
format_irm::IrmLayout layout(std::string info = kInfo) {
  return {{{"Speed", "", "m/s", 4, 0, 1, false}}, {info.begin(), info.end()}, 2, 60};
}

// The payload and both derived numbers follow from the sequence number: frame 3 has sixteen bytes
// of value 3, then 1003 and 4. The fill byte keeps only the low eight bits and repeats after 256
// frames.
format_irm::CapturedFrame frame(std::uint64_t seq) {
  return {std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(seq)), seq, 1000 + seq,
          static_cast<std::uint32_t>(seq + 1)};
}

// The engine's user callback captures this rig's address, so a rig must stay where it was built
// once the engine exists.
struct Rig {
  testkit::TempDir dir{"gl-irm-engine"};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  platform::FakeClock clock{1'706'724'902'000}; // 2024-01-31 18:15:02 UTC
  // Read through the callback whenever the engine asks, so it need not be set before the engine is
  // built. Null stands for nobody logged in.
  std::optional<std::string> user = "u1";
  FakeCapture src;
  format_irm::SegmentFiles* files = &format_irm::system_segment_files();
  std::uint64_t max_bytes = kSegmentMaxBytes;
  std::unique_ptr<IrmEngine> engine;
  std::uint64_t seq = 0;

  // The rig does not create this folder; that is left to the engine, which lets a test put
  // something else at the path first.
  fs::path recordings() const { return dir / "irm-recordings"; }
  // The cap and the file layer are read only when the engine is built, so later changes to those
  // fields have no effect until it is reset. A rebuilt engine keeps the same folder, sink and
  // clock.
  IrmEngine& e() {
    if (!engine)
      engine = std::make_unique<IrmEngine>(
          recordings(), sink, [this] { return user; }, max_bytes, clock, *files);
    return *engine;
  }
  // Only the phase is set here; the other source fields keep what the test last gave them. The
  // number advances on every call, written or not, so a gap in a segment shows which frames were
  // left out.
  std::expected<std::vector<SessionEvent>, std::string>
  feed(SessionPhase state, const format_irm::IrmLayout& l = layout()) {
    src.state = state;
    return e().feed(src, l, frame(seq++));
  }
  std::vector<fs::path> files_on_disk() const {
    std::vector<fs::path> out;
    // A test may ask before anything was recorded, and iterating over a folder that does not exist
    // would throw.
    if (fs::exists(recordings()))
      for (const auto& f : fs::directory_iterator(recordings()))
        if (f.path().extension() == ".irm")
          out.push_back(f.path());
    // Directory order is unspecified; sorting makes the list comparable with the hand-off order,
    // since the segment numbers are padded with zeros.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string test_slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// H is the size of a segment before its first record, with one variable and kInfo as the text, and
// L the size of one record with its 16-byte payload. A cap of H + 2 * L therefore holds exactly
// two frames; another layout or payload size would move the rotation.
const std::uint64_t H = 26 + 144 + kInfo.size();
const std::uint64_t L = 24 + 16;

TEST(IrmEngine, ARaceIsRecordedAndEverySegmentHandedOffWithItsIndexAndMeta) {
  Rig rig;
  rig.max_bytes = H + 2 * L;
  ASSERT_TRUE(rig.feed(SessionPhase::Warmup));
  EXPECT_FALSE(rig.e().has_active_session());
  ASSERT_TRUE(rig.feed(SessionPhase::ParadeLaps));
  EXPECT_TRUE(rig.e().has_active_session());
  // The reset comes with the start of a session: the Warmup frame before it caused none.
  EXPECT_EQ(rig.sink->resets, 1);
  // While the session runs, a note beside its segments holds the metadata they go up under, so
  // that a start after a crash can queue what this one could not.
  const auto notes = [&] {
    std::vector<fs::path> out;
    for (const auto& f : fs::directory_iterator(rig.recordings()))
      if (f.path().filename().string().ends_with(".session.json"))
        out.push_back(f.path());
    return out;
  };
  ASSERT_EQ(notes().size(), 1u);
  // Read now, while the session runs, because the note is gone by the time the expected metadata
  // is built for comparison.
  const auto noted = records::from_json<records::IrmPartMeta>(test_slurp(notes()[0]));
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(rig.feed(SessionPhase::Racing));
  // Five frames written, two to a segment: 000 and 001 closed by rotation, 002 at the flag.
  ASSERT_EQ(rig.sink->parts.size(), 2u);
  const auto events = rig.feed(SessionPhase::Checkered);
  ASSERT_TRUE(events);
  EXPECT_EQ(*events, std::vector<SessionEvent>{ev(K::SessionFinished)});
  EXPECT_FALSE(rig.e().has_active_session());
  ASSERT_EQ(rig.sink->parts.size(), 3u);
  records::IrmPartMeta meta;
  // The session id is the hash of the user, the clock's milliseconds at the start and the
  // SubSessionID, joined by hyphens.
  meta.session_id = platform::md5_hex(std::string_view("u1-1706724902000-777"));
  meta.driver_name = "Test Driver";
  meta.track_name = "monza full";
  meta.track_id = "239";
  meta.season_id = "34";
  meta.series_id = "12";
  meta.subsession_id = "777";
  EXPECT_EQ(noted, meta);
  EXPECT_TRUE(notes().empty()) << "every segment is queued: the note goes";
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.sink->parts[i].index, i);
    EXPECT_EQ(rig.sink->parts[i].meta, meta);
  }
  EXPECT_EQ(rig.files_on_disk(),
            (std::vector<fs::path>{rig.sink->parts[0].path, rig.sink->parts[1].path,
                                   rig.sink->parts[2].path}));
  // The frames written are numbers 1 to 5, split 1-2, 3-4 and 5 over the three segments. Counting
  // the records in the files shows that none was lost or doubled at a rotation.
  std::uint64_t records = 0;
  for (const auto& p : rig.sink->parts) {
    const auto s = testkit::check_segment(testkit::file_bytes(p.path.string()));
    EXPECT_EQ(s.problem, "");
    records += s.records.size();
  }
  EXPECT_EQ(records, 5u) << "ParadeLaps and four Racing frames; not the Warmup or the flag";
  // After the flag and back into the window nothing starts again.
  ASSERT_TRUE(rig.feed(SessionPhase::Racing));
  EXPECT_FALSE(rig.e().has_active_session());
}

// Each case lacks one thing only, so the line logged names that reason. Skipping is no error: both
// feeds succeed.
TEST(IrmEngine, SkippedSessionsLogWhyAndWriteNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> user;
    std::string info;
    std::optional<std::string> source_id;
    const char* line;
  };
  const Case cases[] = {
      {"not logged in", std::nullopt, kInfo, "1",
       "[INFO][gridlune_pc_lib::core::irm::engine] 未登录，跳过本场 IRM 采集"},
      {"no unique id", "u1", "WeekendInfo:\n SubSessionID: 777\n", std::nullopt,
       "[WARN][gridlune_pc_lib::core::irm::engine] 会话无唯一 ID，跳过采集（宁可少录不误录）"},
      {"no subsession", "u1", "WeekendInfo:\n SessionID: 5\n", "1",
       "[WARN][gridlune_pc_lib::core::irm::engine] 无法派生 file-irm sessionId（缺 "
       "subsessionId），跳过本场采集"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.user = c.user;
    rig.src.unique_id = c.source_id;
    // Must exist before the first feed, as the reason is logged when the session would start.
    logging::LogCapture log;
    ASSERT_TRUE(rig.feed(SessionPhase::Racing, layout(c.info)));
    ASSERT_TRUE(rig.feed(SessionPhase::Checkered, layout(c.info)));
    EXPECT_FALSE(rig.e().has_active_session());
    EXPECT_TRUE(rig.files_on_disk().empty());
    EXPECT_TRUE(rig.sink->parts.empty());
    const auto lines = log.lines();
    // Two frames are fed but one line is expected: the reason is given once per session, not once
    // per frame.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
  }
}

TEST(IrmEngine, TheUniqueIdOfTheSourceServesWhenTheTextHasNone) {
  Rig rig;
  rig.src.unique_id = "424242";
  ASSERT_TRUE(rig.feed(SessionPhase::Racing, layout("WeekendInfo:\n SubSessionID: 8\n")));
  ASSERT_TRUE(rig.e().end_session());
  ASSERT_EQ(rig.sink->parts.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the time in the name open.
  EXPECT_EQ(rig.sink->parts[0].path.filename().string().rfind("424242_", 0), 0u);
}

// Frames 0 and 3 are kept, 1 and 2 dropped. The frame on which the replay is seen to stop is
// already written, and the pause does not split the segment.
TEST(IrmEngine, FramesOfAReplayAreNotWritten) {
  Rig rig;
  ASSERT_TRUE(rig.feed(SessionPhase::Racing));
  rig.src.replay = true;
  ASSERT_TRUE(rig.feed(SessionPhase::Racing));
  ASSERT_TRUE(rig.feed(SessionPhase::Racing));
  rig.src.replay = false;
  ASSERT_TRUE(rig.feed(SessionPhase::Racing));
  ASSERT_TRUE(rig.e().end_session());
  ASSERT_EQ(rig.sink->parts.size(), 1u);
  const auto s = testkit::check_segment(testkit::file_bytes(rig.sink->parts[0].path.string()));
  ASSERT_EQ(s.records.size(), 2u);
  EXPECT_EQ(s.records[1].seq, 3u);
}

// The process's local time zone set to two hours east of UTC ("XYZ-2"), for the tests of the
// file names, which carry the local time.
void set_local_time_zone_two_hours_east() {
#ifdef _WIN32
  // In a POSIX zone string the offset is what must be added to local time to reach UTC, so the
  // minus sign means east. The setting is not restored and holds for the rest of the process.
  _putenv_s("TZ", "XYZ-2");
  _tzset();
#else
  setenv("TZ", "XYZ-2", 1);
  tzset();
#endif
}

TEST(IrmEngine, FileNamesFollowTheLocalTimeZone) {
  set_local_time_zone_two_hours_east();
  Rig rig;
  ASSERT_TRUE(rig.feed(SessionPhase::Racing));
  ASSERT_TRUE(rig.e().end_session());
  ASSERT_EQ(rig.sink->parts.size(), 1u);
  // 18:15:02 UTC becomes 201502 two hours east. The leading 555 is the SessionID of the text,
  // which wins over the source's own id "1".
  EXPECT_EQ(rig.sink->parts[0].path, rig.recordings() / "555_20240131_201502_000.irm");
}

// The module switched off and on within one second mid-race: each start opens a session with
// the same id at the same second. Each takes the next free name, and no file of an earlier one
// (nor the note a crashed one left) is written over.
TEST(IrmEngine, SessionsWithTheSameIdInTheSameSecondTakeTheNextFreeName) {
  set_local_time_zone_two_hours_east();
  Rig rig;
  fs::create_directories(rig.recordings());
  const auto left_note = rig.recordings() / "555_20240131_201502-3.session.json";
  // The temporary stream is closed at the end of this statement, so the note is complete on disk
  // before the engine looks for free names.
  std::ofstream(left_note, std::ios::binary) << "{\"left\":1}";
  for (int i = 0; i < 3; ++i) {
    rig.engine.reset(); // each start of the module builds its own engine
    ASSERT_TRUE(rig.feed(SessionPhase::Racing));
    ASSERT_TRUE(rig.feed(SessionPhase::Racing));
    ASSERT_TRUE(rig.e().end_session()) << "start " << i;
  }
  ASSERT_EQ(rig.sink->parts.size(), 3u);
  // The first start takes the plain name and the second finds it used and takes -2. The third
  // passes over -3, which only a note occupies, and takes -4.
  const std::vector<std::string> names = {"555_20240131_201502_000.irm",
                                          "555_20240131_201502-2_000.irm",
                                          "555_20240131_201502-4_000.irm"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.sink->parts[i].path, rig.recordings() / names[i]);
    const auto s = testkit::check_segment(testkit::file_bytes(rig.sink->parts[i].path.string()));
    EXPECT_EQ(s.problem, "");
    EXPECT_EQ(s.records.size(), 2u) << "each session keeps its own frames";
  }
  EXPECT_EQ(test_slurp(left_note), "{\"left\":1}");
}

TEST(IrmEngine, ARecorderLeftWithoutAWriterEndsTheSession) {
  Rig rig;
  ASSERT_TRUE(rig.feed(SessionPhase::Racing));
  // The file of the next layout is taken: the layout change cannot open its writer.
  const auto first = rig.files_on_disk();
  ASSERT_EQ(first.size(), 1u);
  auto next = first[0].string();
  // The name ends in "000.irm", so the three characters starting seven from the end are the
  // segment number; replacing them gives the path the recorder will want next.
  next.replace(next.size() - 7, 3, "001");
  std::ofstream(next) << "taken";
  auto other = layout();
  other.var_headers.push_back({"Gear", "", "", 2, 4, 1, false});
  // The change of layout closes segment 000 before the new file is opened, which is why that
  // segment still reaches the sink although this feed fails.
  const auto failed = rig.feed(SessionPhase::Racing, other);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("创建 Writer 失败: io: ", 0), 0u) << failed.error();
  EXPECT_FALSE(rig.e().has_active_session()) << "ended, not failing on every later frame";
  ASSERT_EQ(rig.sink->parts.size(), 1u);
  EXPECT_EQ(rig.sink->parts[0].path, first[0]);
  EXPECT_TRUE(rig.feed(SessionPhase::Racing)) << "later frames feed without an error";
}

// Files whose last flush fails and cannot be cut back.
class BreakingFiles final : public format_irm::SegmentFiles {
public:
  // Every file made here looks at this flag on each call, so setting it also breaks files that are
  // already open. Creating and closing keep working.
  bool broken = false;
  std::expected<std::unique_ptr<format_irm::SegmentFile>, std::string>
  create_new(const fs::path& path) override {
    auto f = format_irm::system_segment_files().create_new(path);
    if (!f)
      return f;
    // The wrapper stores a plain pointer back to this object, which must therefore outlive the
    // files it hands out.
    return std::make_unique<File>(std::move(*f), *this);
  }

private:
  class File final : public format_irm::SegmentFile {
  public:
    File(std::unique_ptr<format_irm::SegmentFile> inner, BreakingFiles& o)
        : inner_(std::move(inner)), owner_(&o) {}
    std::expected<void, std::string> write_all(std::span<const std::uint8_t> b) override {
      if (owner_->broken)
        return std::unexpected(std::string("Input/output error (os error 5)"));
      return inner_->write_all(b);
    }
    // Failing here as well matters: if cutting back worked, the writer could restore the file to
    // its last whole record after a failed write.
    std::expected<void, std::string> truncate(std::uint64_t s) override {
      if (owner_->broken)
        return std::unexpected(std::string("Input/output error (os error 5)"));
      return inner_->truncate(s);
    }
    std::expected<void, std::string> close() override { return inner_->close(); }

  private:
    std::unique_ptr<format_irm::SegmentFile> inner_;
    BreakingFiles* owner_;
  };
};

TEST(IrmEngine, WhenFinishingFailsTheWholeSegmentsAreStillHandedOff) {
  Rig rig;
  BreakingFiles files;
  rig.files = &files;
  rig.max_bytes = H + 2 * L;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(rig.feed(SessionPhase::Racing));
  // Segments 000 and 001 are closed and handed off; 002 holds the fifth frame in its buffer.
  ASSERT_EQ(rig.sink->parts.size(), 2u);
  // Set only after all five feeds, so the failure shows up when the session is finished and the
  // buffered frame has to be written.
  files.broken = true;
  const auto ended = rig.e().end_session();
  ASSERT_FALSE(ended);
  // The text is built in layers: the engine's prefix, the kind "io", then the message of the
  // failing file unchanged.
  EXPECT_EQ(ended.error(), "收尾写盘失败: io: Input/output error (os error 5)");
  EXPECT_EQ(rig.sink->parts.size(), 2u) << "the damaged last segment is not handed off";
  EXPECT_FALSE(rig.e().has_active_session());
}

// Here the closed segment comes from a layout change instead of the size cap. Its hand-off happens
// during the second feed, so the later failure cannot take it back and adds no second part.
TEST(IrmEngine, ASegmentClosedBeforeAFailedFinishIsHandedOff) {
  Rig rig;
  BreakingFiles files;
  rig.files = &files;
  ASSERT_TRUE(rig.feed(SessionPhase::Racing));
  // A layout change closes 000; then the new file breaks.
  auto other = layout();
  other.var_headers.push_back({"Gear", "", "", 2, 4, 1, false});
  ASSERT_TRUE(rig.feed(SessionPhase::Racing, other));
  ASSERT_EQ(rig.sink->parts.size(), 1u);
  EXPECT_EQ(rig.sink->parts[0].index, 0u);
  files.broken = true;
  ASSERT_FALSE(rig.e().end_session());
  EXPECT_EQ(rig.sink->parts.size(), 1u);
}

// Both faults come back as the result of the first feed, which builds the engine and tries to
// start the session. Each block has its own rig and so its own folder.
TEST(IrmEngine, AZeroCapAndAnUncreatableFolderAreErrors) {
  {
    Rig rig;
    rig.max_bytes = 0;
    const auto r = rig.feed(SessionPhase::Racing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "单文件上限必须大于 0");
  }
  {
    Rig rig;
    // A plain file at the folder's path makes creating the directory fail. Only the prefix is
    // compared, as the rest is the system's wording.
    std::ofstream(rig.recordings()) << "a file where the folder should be";
    const auto r = rig.feed(SessionPhase::Racing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("创建录制目录失败: ", 0), 0u) << r.error();
  }
}

} // namespace
} // namespace gridlune::core::irm

// The analysis commands and convert_ibt through the dispatcher, over synthetic lap files.
#include <gtest/gtest.h>

#include <filesystem>

#include "command_fixture.hpp"
#include "format_ibt/ibt_file.hpp"
#include "format_ibt/lap_scan.hpp"
#include "format_ibt/part_cutter.hpp"
#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/records/telemetry.hpp"
#include "lap_file.hpp"

namespace gridlune::commands {
namespace {

namespace fs = std::filesystem;
using format_ibt::test::lap_runs;
using format_ibt::test::LapFile;
using test::CommandFixture;
using test::json_quoted;

// Laps 0, 1 and 2 take 300, 400 and 100 records, 800 in all, which is the frame count the
// conversion test expects. Speed cycles through 40 to 44 with the record number, so a second call
// builds the same values and tests can pair an in-memory build with a file written earlier.
LapFile sample() {
  LapFile lf;
  lf.laps(lap_runs({{0, 300}, {1, 400}, {2, 100}}));
  lf.session_time(50.0);
  lf.add("Speed", testkit::kFloat,
         [](std::uint64_t f) { return 40.0 + static_cast<double>(f % 5); });
  // Records about as wide as the simulator's: the LD export refuses an LD far larger than its
  // source, and a recording of a few channels would be one.
  for (int i = 0; i < 32; ++i)
    lf.add("Unused" + std::to_string(i), testkit::kDouble, [](std::uint64_t) { return 0.0; });
  return lf;
}

// The comma goes before each number but the first, so {1, 2} gives "[1,2]" and an empty vector
// gives "[]". std::to_string takes the byte as an integer, so 65 is written as the digits 65 and
// not as a letter.
std::string byte_array_json(const std::vector<std::uint8_t>& bytes) {
  std::string s = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i)
      s += ',';
    s += std::to_string(bytes[i]);
  }
  return s + "]";
}

// Members are initialised in declaration order: the base makes the temporary folder, `file` names
// a recording in it and `path` is that name as text for the JSON arguments. Keep `file` before
// `path`. The write uses EXPECT because gtest's ASSERT macros return from the function, which a
// constructor does not allow.
struct WithFile : CommandFixture {
  fs::path file = dir / "run.ibt";
  std::string path = core::ibt::path_to_text(file);
  WithFile() { EXPECT_TRUE(sample().builder().write_to(file)); }
};

// Analyses the same recording three ways, from bytes, from its file and as one local lap, then
// feeds the file's result back to the chart commands as their arguments, as a page would.
TEST(AnalyzeCommands, BytesFileAndLocalLap) {
  WithFile f;
  const auto bytes = sample().build();
  auto from_bytes =
      f.call("analyze_bytes", R"({"key":"k1","bytes":)" + byte_array_json(bytes) + "}");
  ASSERT_TRUE(from_bytes) << from_bytes.error();
  auto info = records::TelemetryFileInfo::from_json(*from_bytes);
  ASSERT_TRUE(info) << info.error();
  // Bytes have no path of their own, so the caller's key comes back in its place.
  EXPECT_EQ(info->file_path, "k1");
  EXPECT_FALSE(info->laps.empty());

  auto from_file = f.call("analyze_file", R"({"path":)" + json_quoted(f.path) + "}");
  ASSERT_TRUE(from_file) << from_file.error();
  // The metadata cache lives under the application root.
  EXPECT_TRUE(fs::exists(f.dir / "root" / "ibt-meta" / "ibt-meta-index.jsonl"));

  auto lap =
      f.call("analyze_local_lap", R"({"path":)" + json_quoted(f.path) + R"(,"lapNumber":1})");
  ASSERT_TRUE(lap) << lap.error();
  // A lap cut from a local file is named by a made-up path of prefix, source path and lap number,
  // so lap 1 of the recording ends in ":1".
  EXPECT_NE(lap->find("\"filePath\":" + json_quoted("local-split:" + f.path + ":1")),
            std::string::npos);

  // Once parsed, the file serves the charts through the shared cache.
  auto parsed = records::TelemetryFileInfo::from_json(*from_file);
  // Stops here if the reply did not parse, since the lines below dereference it.
  ASSERT_TRUE(parsed);
  const std::string file_json = *records::to_json(*parsed);
  // Index 1 is the second entry of the list, not a search for lap number 1.
  const std::string lap_json = *records::to_json(parsed->laps[1]);
  auto series = f.call("extract_series", R"({"file":)" + file_json + R"(,"lap":)" + lap_json +
                                             R"(,"varName":"Speed","unit":"km/h"})");
  ASSERT_TRUE(series) << series.error();
  // The reply shows the bare file name, although the record sent in carries the full path.
  EXPECT_TRUE(series->starts_with("{\"fileName\":\"run.ibt\"")) << series->substr(0, 80);
  EXPECT_TRUE(
      f.call("extract_track_map", R"({"file":)" + file_json + R"(,"lap":)" + lap_json + "}"));
  EXPECT_TRUE(
      f.call("extract_track_sections", R"({"file":)" + file_json + R"(,"lap":)" + lap_json + "}"));
  // The lap is compared with itself: file and lap go in a second time as the main ones. The test
  // checks that the delta channel is there, not its values.
  auto delta = f.call("extract_delta", R"({"file":)" + file_json + R"(,"lap":)" + lap_json +
                                           R"(,"mainFile":)" + file_json + R"(,"mainLap":)" +
                                           lap_json + "}");
  ASSERT_TRUE(delta) << delta.error();
  EXPECT_NE(delta->find("\"channelName\":\"TimeDelta\""), std::string::npos);
}

// Bytes that come beside the argument text (a binary batch) are read as the array of numbers
// they stand for: each command answers as it does to the same bytes written as numbers, the lap's
// parse and every fault alike.
TEST(AnalyzeCommands, BytesBesideTheTextAnswerAsTheirNumbers) {
  WithFile f;
  const auto file = sample().build();
  // Two MiB of zeros: as text every byte takes a digit and a comma, so 2,097,152 bytes become
  // 4,194,305 characters with the brackets. The limit is measured on that text, so a command given
  // the raw bytes has to fail just as the long text does.
  const std::vector<std::uint8_t> long_name(std::size_t{2} << 20, 0); // "0,0,…" past the limit
  struct Case {
    const char* name;
    const char* command;
    // Pasted straight in front of the key, which is why the trailing comma belongs to it; an empty
    // string leaves the key as the sole member.
    std::string others; // the other members, each followed by ","
    std::string key;
    std::vector<std::uint8_t> bytes;
    std::uint64_t max_ibt_bytes;
    bool succeeds;
  };
  // One case succeeds and five fail, for a different reason each: size, no content, wrong format,
  // wrong type and argument length. The second case sends the good recording under a limit of
  // 1,000 bytes, so the limit alone makes it fail.
  const Case cases[] = {
      {"a lap's bytes", "analyze_bytes", R"("key":"k1",)", "bytes", file, kMaxIbtFileBytes, true},
      {"past the largest file", "analyze_bytes", R"("key":"k1",)", "bytes", file, 1'000, false},
      {"no file", "analyze_bytes", R"("key":"k1",)", "bytes", {}, kMaxIbtFileBytes, false},
      {"not an IBT file",
       "analyze_bytes",
       R"("key":"k1",)",
       "bytes",
       {1, 2, 255},
       kMaxIbtFileBytes,
       false},
      {"where a text belongs", "analyze_file", "", "path", {1, 2}, kMaxIbtFileBytes, false},
      {"numbers past the argument limit", "list_ibt_files", "", "directory", long_name,
       kMaxIbtFileBytes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on each pass because the fixture is shared: the limit of 1,000 from the second case
    // would otherwise stay in force for the cases after it.
    f.state->max_ibt_bytes = c.max_ibt_bytes;
    const Outcome as_numbers = f.call(c.command, "{" + c.others + json_quoted(c.key) + ":" +
                                                     byte_array_json(c.bytes) + "}");
    // The text carries an object with a NUL-named member under the key, and set_bytes then
    // attaches the bytes to that same key. This has to happen before `args` is moved into the
    // call.
    Args args = Args::from_json("{" + c.others + json_quoted(c.key) + R"(:{"\u0000":0}})");
    args.set_bytes(c.key, c.bytes);
    const Outcome as_bytes = invoke_and_wait(f.dispatcher, kMainWindow, c.command, std::move(args));
    // Equality alone would also hold if both forms failed in the same way, so the expected success
    // is checked on its own first.
    EXPECT_EQ(as_bytes.has_value(), c.succeeds) << (as_bytes ? "" : as_bytes.error());
    // Compares the whole outcome, so the reply text on success and the error text on failure must
    // both match.
    EXPECT_EQ(as_bytes, as_numbers);
  }
}

// Rewrites the record from analyze_file as a plain array without member names and passes it to
// extract_series, which has to accept it like the object form.
TEST(AnalyzeCommands, FileRecordAcceptedInArrayForm) {
  WithFile f;
  auto from_file = f.call("analyze_file", R"({"path":)" + json_quoted(f.path) + "}");
  ASSERT_TRUE(from_file);
  // The array form lists the values in declaration order.
  auto info = records::TelemetryFileInfo::from_json(*from_file);
  ASSERT_TRUE(info);
  // With no names in the text, position alone tells the reader which value is which. Swapping two
  // of the calls below would give a different record, or one that is refused.
  records::Writer w;
  w.begin_array();
  w.string(info->file_path);
  w.string(info->display_name);
  w.string(info->track_name);
  w.number(static_cast<std::int64_t>(info->track_id));
  w.string(info->car);
  w.string(info->driver);
  w.number(static_cast<std::int64_t>(info->tick_rate));
  w.begin_array();
  for (double s : info->track_sectors)
    w.number(s);
  w.end_array();
  // The last value is sent as an empty list. The series is still found because the lap travels in
  // its own argument.
  w.begin_array();
  w.end_array();
  w.end_array();
  const std::string lap_json = *records::to_json(info->laps[0]);
  auto series = f.call("extract_series", R"({"file":)" + w.take() + R"(,"lap":)" + lap_json +
                                             R"(,"varName":"Speed","unit":""})");
  EXPECT_TRUE(series) << series.error();
}

// Checks the full error text for arguments of the wrong type, out of range or missing. No
// recording is needed for the table, as the argument is refused before its path matters: "/x.ibt"
// is never reported as absent.
TEST(AnalyzeCommands, ArgumentFaults) {
  CommandFixture f;
  struct Case {
    const char* command;
    std::string json;
    std::string error;
  };
  // The numbers sit just outside what is accepted: -1 is below a byte's range, 1.0 is refused for
  // being written as a floating point number although its value is whole, and 2147483648 is one
  // more than the largest i32.
  const Case cases[] = {
      {"analyze_bytes", R"({"bytes":"AAEC","key":"k"})",
       "invalid args `bytes` for command `analyze_bytes`: invalid type: string \"AAEC\", "
       "expected a sequence"},
      {"analyze_bytes", R"({"bytes":[0,1,-1],"key":"k"})",
       "invalid args `bytes` for command `analyze_bytes`: invalid value: integer `-1`, expected "
       "u8"},
      {"analyze_bytes", R"({"bytes":[0,1.0],"key":"k"})",
       "invalid args `bytes` for command `analyze_bytes`: invalid type: floating point `1.0`, "
       "expected u8"},
      {"analyze_bytes", R"({"bytes":[1,2]})",
       "invalid args `key` for command `analyze_bytes`: command analyze_bytes missing required "
       "key key"},
      {"split_local_lap", R"({"path":"/x.ibt","lapNumber":2147483648})",
       "invalid args `lapNumber` for command `split_local_lap`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"extract_series", R"({"file":{}})",
       "invalid args `file` for command `extract_series`: missing field `filePath`"},
      {"convert_ibt", R"({"ldPath":"/x.ld"})",
       "invalid args `ibtPath` for command `convert_ibt`: command convert_ibt missing required "
       "key ibtPath"},
  };
  for (const auto& c : cases) {
    auto o = f.call(c.command, c.json);
    ASSERT_FALSE(o) << c.json;
    EXPECT_EQ(o.error(), c.error);
  }
  // extract_series without lap and unit names lap (the first missing key in order).
  CommandFixture g;
  // A second fixture supplies a real file record, so that `file` is read without a fault and the
  // missing `lap` is the first thing to complain about. The call itself goes through `g`.
  WithFile w;
  auto info = records::TelemetryFileInfo::from_json(
      *w.call("analyze_file", R"({"path":)" + json_quoted(w.path) + "}"));
  ASSERT_TRUE(info);
  auto o =
      g.call("extract_series", R"({"file":)" + *records::to_json(*info) + R"(,"varName":"x"})");
  EXPECT_EQ(o.error(), "invalid args `lap` for command `extract_series`: command extract_series "
                       "missing required key lap");
}

// Builds the expected reply by scanning and cutting the file directly with the format library,
// then compares it with the command's reply.
TEST(SplitLocalLap, CutsTheFirstPartOfTheLapOrNamesTheMissingOne) {
  WithFile f;
  auto cut = f.call("split_local_lap", R"({"path":)" + json_quoted(f.path) + R"(,"lapNumber":1})");
  ASSERT_TRUE(cut) << cut.error();
  auto scan = format_ibt::scan_laps(f.file);
  ASSERT_TRUE(scan);
  // The recording begins with lap 0, so index 1 is the part of lap 1, the lap asked for above.
  const auto& part = scan->parts[1];
  const auto expected_bytes = *format_ibt::extract_part(f.file, part);
  // Comparing the serialized records covers the cut bytes and their MD5 together.
  EXPECT_EQ(*cut, *records::to_json(records::SplitLapResult{expected_bytes, part.md5}));

  // These all fit an i32, so they pass the argument check and reach the lap search; 2147483647 is
  // the largest that does. The sample ends at lap 2, so none of them is found.
  for (const char* lap : {"-1", "2147483647", "9"}) {
    auto none = f.call("split_local_lap",
                       R"({"path":)" + json_quoted(f.path) + R"(,"lapNumber":)" + lap + "}");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), std::string("Lap ") + lap + " not found in " + f.path);
  }
}

// Paths from the page: absolute only; the LD path must end in ".ld" in any case.
TEST(PathChecks, AbsolutePathsOnlyAndLdSuffix) {
  WithFile f;
  // Upper case on purpose: the successful conversion below shows that the suffix check ignores
  // case.
  const std::string ld = core::ibt::path_to_text(f.dir / "out.LD");
  struct Case {
    const char* command;
    std::string json;
    std::string error;
  };
  // The refused path is repeated as it was given, so an empty path leaves nothing after the colon.
  // In the conversion cases one of the two paths is good, which shows that both are checked.
  const Case cases[] = {
      {"analyze_file", R"({"path":"run.ibt"})", "只接受绝对路径: run.ibt"},
      {"analyze_file", R"({"path":""})", "只接受绝对路径: "},
      {"scan_ibt_meta", R"({"directory":"."})", "只接受绝对路径: ."},
      {"convert_ibt", R"({"ibtPath":"run.ibt","ldPath":)" + json_quoted(ld) + "}",
       "只接受绝对路径: run.ibt"},
      {"convert_ibt", R"({"ibtPath":)" + json_quoted(f.path) + R"(,"ldPath":"out.ld"})",
       "只接受绝对路径: out.ld"},
      {"convert_ibt",
       R"({"ibtPath":)" + json_quoted(f.path) + R"(,"ldPath":)" + json_quoted(ld + ".txt") + "}",
       "LD 文件路径必须以 .ld 结尾: " + ld + ".txt"},
  };
  for (const auto& c : cases) {
    auto o = f.call(c.command, c.json);
    ASSERT_FALSE(o) << c.json;
    EXPECT_EQ(o.error(), c.error);
  }
  auto ok = f.call("convert_ibt", R"({"ibtPath":)" + json_quoted(f.path) + R"(,"ldPath":)" +
                                      json_quoted(ld) + "}");
  ASSERT_TRUE(ok) << ok.error();
  // The frame count is the sum of the sample's laps, 300 + 400 + 100 = 800.
  EXPECT_TRUE(ok->starts_with("{\"ibtPath\":" + json_quoted(f.path) + ",\"ldPath\":" +
                              json_quoted(ld) + ",\"frameCount\":800,\"channelCount\":365,"))
      << *ok;
  // The file is written under the name as given, with its capital suffix kept.
  EXPECT_TRUE(fs::exists(f.dir / "out.LD"));
  // An LD file named like its source beside it is fine; the source stays a valid recording.
  EXPECT_TRUE(f.call("convert_ibt", R"({"ibtPath":)" + json_quoted(f.path) + R"(,"ldPath":)" +
                                        json_quoted(f.path.substr(0, f.path.size() - 4) + ".ld") +
                                        "}"));
  // Parses the source after both conversions, since an output path worked out wrongly could have
  // overwritten it.
  EXPECT_TRUE(format_ibt::parse_ibt_file(f.file).has_value());
}

TEST(ScanIbtMeta, EmitsProgressAndListsTheFolder) {
  WithFile f;
  auto list = f.call("scan_ibt_meta",
                     R"({"directory":)" + json_quoted(core::ibt::path_to_text(f.dir.path())) + "}");
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(list->starts_with("[{\"filePath\":" + json_quoted(f.path))) << *list;
  const auto events = f.shell->events();
  // ASSERT rather than EXPECT, because front() and back() below need a list that is not empty.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.front().name, "ibt-meta://scan");
  // The folder holds one recording that the cache has not seen yet, hence one in total, one new
  // and one succeeded. The last event is the one that says the scan is finished.
  EXPECT_EQ(events.back().payload,
            R"({"total":1,"newCount":1,"succeeded":1,"failed":0,"finished":true})");
  auto missing =
      f.call("scan_ibt_meta",
             R"({"directory":)" + json_quoted(core::ibt::path_to_text(f.dir / "nope")) + "}");
  EXPECT_EQ(missing.error(), "目录不存在: " + core::ibt::path_to_text(f.dir / "nope"));
}

// Without a Documents folder nothing is written relative to the working directory.
TEST(AnalyzeCommands, NoRootWritesNothingInTheWorkingDirectory) {
  // Declared outside the inner block so that it outlives the fixture and can still be inspected
  // once everything that might write has been torn down.
  testkit::TempDir cwd_dir("gridlune-cwd");
  const auto old = fs::current_path();
  // The working directory belongs to the whole process. The checks up to its restoring are EXPECT,
  // as an ASSERT would return early and leave later tests running in this folder.
  fs::current_path(cwd_dir.path());
  {
    // Comes before the fixture because the state keeps its address: locals are destroyed in
    // reverse order, so it is still there while the fixture shuts down.
    platform::FixedKnownFolders none;
    CommandFixture f({}, /*no_root=*/true);
    f.state->context.folders = &none;
    sample().builder().write_to(f.dir / "run.ibt");
    const std::string path = core::ibt::path_to_text(f.dir / "run.ibt");
    EXPECT_TRUE(f.call("analyze_file", R"({"path":)" + json_quoted(path) + "}"));
    EXPECT_TRUE(
        f.call("scan_ibt_meta",
               R"({"directory":)" + json_quoted(core::ibt::path_to_text(f.dir.path())) + "}"));
    // Without a root the write answers as if it had succeeded and the read finds nothing, whereas
    // changing a setting reports an error.
    EXPECT_EQ(f.text("write_track_assets", R"({"assets":"{}"})"), "null");
    EXPECT_EQ(f.text("read_track_assets"), "null");
    EXPECT_EQ(f.text("set_show_window_on_next_launch", R"({"enabled":true})"),
              "ERR:配置目录不可用");
  }
  // Restored before `cwd_dir` is destroyed, as some systems refuse to remove a folder that is a
  // process's working directory.
  fs::current_path(old);
  EXPECT_TRUE(fs::is_empty(cwd_dir.path()));
}

} // namespace
} // namespace gridlune::commands

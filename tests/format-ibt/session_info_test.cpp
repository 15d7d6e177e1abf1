// The session-info reader: line values, numbers, sections and records, the setup pass, and
// locating the block in a file.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "format_ibt/ibt_file.hpp"
#include "format_ibt/session_info.hpp"
#include "gridlune/testkit/ibt_builder.hpp"

namespace gridlune::format_ibt {
namespace {

// The value starts after the first colon, so "a:b" survives. White space goes first, then every
// outer double quote, then apostrophes: "'both'" inside double quotes loses one layer at each
// step. Spaces that were inside the quotes stay, since there is no second trim.
TEST(LineValueTest, TrimsSpacesThenQuotesThenApostrophes) {
  struct Case {
    const char* line;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"TrackName: spielberg gp", "spielberg gp"},
      {"TrackName:   spaced  \t", "spaced"},
      {"TrackName: \"quoted\"", "quoted"},
      {"TrackName: 'single'", "single"},
      {"TrackName: \"'both'\"", "both"},
      {"TrackName: \"\"\"many\"\"", "many"},
      {"TrackName: \" inner \"", " inner "}, // nothing is trimmed after the quotes go
      {"TrackName: a:b", "a:b"},
      {"TrackName:", ""},
      {"TrackName:\xC2\xA0nbsp\xC2\xA0", "nbsp"}, // U+00A0 is white space
      {"no colon here", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = line_value(c.line);
    // Tells a line without a colon (no value) from one with nothing after it (an empty value). It
    // also has to hold before *c.want is read.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.want) << c.line;
    }
  }
}

// The whole value must be a number that fits the type; otherwise the result is 0, so a failure
// looks the same as a real 0. 2147483648 is one above the 32-bit maximum: line_value_i32 gives 0
// while line_value_i64 still reads it. A lone sign or trailing text such as "12a" fails in both.
TEST(LineValueTest, Integers) {
  struct Case {
    const char* line;
    std::int32_t i32;
    std::int64_t i64;
  };
  const Case cases[] = {
      {"K: 42", 42, 42},
      {"K: -7", -7, -7},
      {"K: +7", 7, 7},
      {"K: 12a", 0, 0},
      {"K: -", 0, 0},
      {"K: +", 0, 0},
      {"K:", 0, 0},
      {"K: 1.5", 0, 0},
      {"K: 2147483647", 2147483647, 2147483647},
      {"K: -2147483648", INT32_MIN, -2147483648LL},
      {"K: 2147483648", 0, 2147483648LL},
      {"K: 12345678901", 0, 12345678901LL},
      {"K: 9223372036854775808", 0, 0},
      {"K: -9223372036854775808", 0, INT64_MIN},
      {"no colon", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_value_i32(c.line), c.i32) << c.line;
    EXPECT_EQ(line_value_i64(c.line), c.i64) << c.line;
  }
}

// Unlike the integer readers, text around the number is skipped. A minus counts only directly
// before the digits, so "--5" gives -5 but "- 5" gives 5. Reading stops at a second point or at an
// exponent: "1.2.3" gives 1.2 and "x-3.25e2" gives -3.25.
TEST(FirstNumberTest, LeftmostMatch) {
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {"", 0},      {"35.12 C", 35.12},  {"-2.5 C", -2.5}, {"no digits", 0}, {"abc 12", 12},
      {"1.", 1},    {"1.2.3", 1.2},      {"--5", -5},      {"- 5", 5},       {"x-3.25e2", -3.25},
      {"47 %", 47}, {"27.59 Hg", 27.59}, {"v12,5", 12},
  };
  for (const auto& c : cases)
    EXPECT_EQ(first_number(c.text), c.want) << c.text;
  // Digits beyond the double range read as infinity, as the decimal conversion gives.
  EXPECT_TRUE(std::isinf(first_number(std::string(400, '9'))));
}

// Feeds text straight to the parser, past the offset and length handling that BlockLocation
// covers.
IbtSessionInfo read(const std::string& text) {
  return parse_session_info_text(text);
}

// Sends generated YAML through the reader. Only the values set on spec here differ from the
// builder's defaults; the other expectations rest on those defaults.
TEST(SessionInfoTest, ReadsTheSimulatorShape) {
  testkit::SessionInfoSpec spec;
  spec.sessions = {{0, "Practice", "PRACTICE"}, {1, "Race", "RACE"}};
  spec.drivers = {testkit::DriverSpec{}, testkit::DriverSpec{}};
  // Car index 4 differs from the driver's list position 1, so the check below shows that CarIdx
  // comes from the text and not from counting.
  spec.drivers[1].car_idx = 4;
  spec.drivers[1].user_name = "Second";
  spec.current_session_num = 1;
  // Too large for 32 bits, so it comes through only if this key is read as a 64-bit integer.
  spec.sub_session_id = 12345678901;
  const IbtSessionInfo s = read(testkit::session_info_yaml(spec));
  EXPECT_EQ(s.TrackName, "spielberg gp");
  EXPECT_EQ(s.TrackDisplayName, "Red Bull Ring");
  EXPECT_EQ(s.TrackLength, "4.28 km");
  EXPECT_EQ(s.TrackType, "road course");
  EXPECT_EQ(s.TrackID, 403);
  EXPECT_EQ(s.TrackNumTurns, 9);
  EXPECT_EQ(s.TrackSurfaceTemp, 39.52);
  EXPECT_EQ(s.TrackAirTemp, 24.52);
  EXPECT_EQ(s.TrackAirPressure, 27.59);
  EXPECT_EQ(s.TrackRelativeHumidity, 47);
  EXPECT_EQ(s.SubSessionID, 12345678901);
  EXPECT_EQ(s.BuildVersion, "2023.04.05.02");
  EXPECT_EQ(s.WindSpeed, 3.22);
  EXPECT_EQ(s.WindDirection, "N");
  EXPECT_EQ(s.CurrentSessionNum, 1);
  // Stops the test on a wrong size, since the next lines index into the vector.
  ASSERT_EQ(s.sessions.size(), 2u);
  EXPECT_EQ(s.sessions[1].SessionNum, 1);
  EXPECT_EQ(s.sessions[1].SessionType, "Race");
  EXPECT_EQ(s.sessions[1].SessionName, "RACE");
  EXPECT_EQ(s.DriverCarIdx, 0);
  EXPECT_EQ(s.DriverUserID, 100001);
  EXPECT_EQ(s.PaceCarIdx, -1);
  ASSERT_EQ(s.drivers.size(), 2u);
  EXPECT_EQ(s.drivers[0].CarPath, "mercedesamggt4");
  EXPECT_EQ(s.drivers[0].CarNumber, "1");
  EXPECT_EQ(s.drivers[0].CarID, 157);
  EXPECT_EQ(s.drivers[0].CarClassShortName, "GT4");
  EXPECT_EQ(s.drivers[1].CarIdx, 4);
  EXPECT_EQ(s.drivers[1].UserName, "Second");
  ASSERT_EQ(s.sector_starts.size(), 3u);
  // The file stores a fraction of the lap and the reader keeps a percentage. Repeating the same
  // multiplication here gives the same rounding, so exact comparison works.
  EXPECT_EQ(s.sector_starts[1], 0.271918 * 100);
  ASSERT_FALSE(s.setup_entries.empty());
  EXPECT_EQ(s.setup_entries[0].name, "CarSetup_UpdateCount");
}

// Covers the state carried from line to line: the current section, the open list record and the
// split-time flag. A key counts only in its own section, and record fields only while a record is
// open. SplitTimeInfo merely sets the flag, so the section and driver record before it stay in
// force; a list item there closes the driver record, and a WeekendInfo header clears the flag.
TEST(SessionInfoTest, SectionRules) {
  struct Case {
    const char* what;
    std::string text;
    // Each generic lambda in the table has its own type; std::function lets them share one field.
    std::function<void(const IbtSessionInfo&)> check;
  };
  const std::vector<Case> cases = {
      {"key before any header", "TrackName: early\n",
       [](const auto& s) { EXPECT_EQ(s.TrackName, ""); }},
      {"key after WeekendInfo", "WeekendInfo:\n TrackName: late\n",
       [](const auto& s) { EXPECT_EQ(s.TrackName, "late"); }},
      {"later key overwrites", "WeekendInfo:\n TrackName: a\n TrackName: b\n",
       [](const auto& s) { EXPECT_EQ(s.TrackName, "b"); }},
      {"CRLF lines", "WeekendInfo:\r\n TrackName: crlf\r\r\n",
       [](const auto& s) { EXPECT_EQ(s.TrackName, "crlf"); }},
      {"temperature numbers",
       "WeekendInfo:\n TrackSurfaceTemp: 35.12 C\n TrackAirTemp: -2.5 C\n TrackAirPressure: Hg\n",
       [](const auto& s) {
         // The unit after the number is dropped, and text with no digits, such as "Hg", reads as
         // 0.
         EXPECT_EQ(s.TrackSurfaceTemp, 35.12);
         EXPECT_EQ(s.TrackAirTemp, -2.5);
         EXPECT_EQ(s.TrackAirPressure, 0);
       }},
      {"i32 and i64 keys",
       "WeekendInfo:\n SeriesID: 12a\n SubSessionID: 12345678901\n SeasonID: 12345678901\n",
       [](const auto& s) {
         // "12a" is not a whole integer. The two keys after it hold the same digits, but only
         // SubSessionID is 64 bits wide, so SeasonID falls back to 0.
         EXPECT_EQ(s.SeriesID, 0);
         EXPECT_EQ(s.SubSessionID, 12345678901);
         EXPECT_EQ(s.SeasonID, 0);
       }},
      {"wind under weekend is not read", "WeekendInfo:\n WeekendOptions:\n  WindSpeed: 3.22 km/h\n",
       [](const auto& s) { EXPECT_EQ(s.WindSpeed, 0); }},
      {"wind under session", "SessionInfo:\n WindSpeed: 3.22 km/h\n WindDirection: 'N'\n",
       [](const auto& s) {
         EXPECT_EQ(s.WindSpeed, 3.22);
         EXPECT_EQ(s.WindDirection, "N");
       }},
      {"SessionType before a session item", "SessionInfo:\n SessionType: Race\n - SessionNum: 2\n",
       [](const auto& s) {
         // The type came before any record was open, so it is dropped; it is not held back for the
         // record that follows.
         ASSERT_EQ(s.sessions.size(), 1u);
         EXPECT_EQ(s.sessions[0].SessionNum, 2);
         EXPECT_EQ(s.sessions[0].SessionType, "");
       }},
      {"a new header ends the session record",
       "SessionInfo:\n - SessionNum: 0\nCameraInfo:\nWeekendInfo:\n SessionType: Race\n",
       [](const auto& s) { EXPECT_EQ(s.sessions.at(0).SessionType, ""); }},
      {"three drivers in order",
       "DriverInfo:\n Drivers:\n - CarIdx: 3\n   UserName: A\n - CarIdx: 1\n   UserName: B\n"
       " - CarIdx: 2\n   UserName: C\n",
       [](const auto& s) {
         // Drivers keep the order of the text, 3, 1, 2, and are not sorted by CarIdx.
         ASSERT_EQ(s.drivers.size(), 3u);
         EXPECT_EQ(s.drivers[0].CarIdx, 3);
         EXPECT_EQ(s.drivers[1].UserName, "B");
         EXPECT_EQ(s.drivers[2].CarIdx, 2);
       }},
      {"record field after another list item", "DriverInfo:\n - Other: 1\n UserName: nobody\n",
       [](const auto& s) { EXPECT_TRUE(s.drivers.empty()); }},
      {"record ends at another list item",
       "DriverInfo:\n - CarIdx: 1\n   UserName: A\n - Other: 1\n   UserName: B\n",
       [](const auto& s) { EXPECT_EQ(s.drivers.at(0).UserName, "A"); }},
      {"DriverCarIdx after a record and another item",
       "DriverInfo:\n - CarIdx: 1\n   UserName: A\n - Other: x\n DriverCarIdx: 5\n",
       [](const auto& s) { EXPECT_EQ(s.DriverCarIdx, 5); }},
      {"DriverCarIdx inside a record is not read",
       "DriverInfo:\n - CarIdx: 1\n   UserName: A\n   DriverCarIdx: 5\n",
       [](const auto& s) { EXPECT_EQ(s.DriverCarIdx, 0); }},
      {"Drivers: line ends a record", "DriverInfo:\n - CarIdx: 1\n Drivers:\n DriverCarIdx: 7\n",
       [](const auto& s) { EXPECT_EQ(s.DriverCarIdx, 7); }},
      {"SplitTimeInfo keeps the driver record open",
       "DriverInfo:\n - CarIdx: 1\nSplitTimeInfo:\n UserName: kept\n",
       [](const auto& s) { EXPECT_EQ(s.drivers.at(0).UserName, "kept"); }},
      {"sector values",
       "SplitTimeInfo:\n Sectors:\n - SectorNum: 0\n   SectorStartPct: 0.284950\n"
       " - SectorNum: 1\n   SectorStartPct: abc\n   SectorStartPct: 1e-1\n"
       "   SectorStartPct: 1.\n   SectorStartPct: +.5\n   SectorStartPct: 0.5 \n"
       "   SectorStartPct: 0x1\n   SectorStartPct: 1e\n   SectorStartPct: .\n"
       "   SectorStartPct: 0.5%\n   SectorStartPct: -0.25\n",
       [](const auto& s) {
         // Eleven values go in and six come out. The five refused ones (abc, 0x1, 1e, a lone point
         // and 0.5%) add no entry, not even a 0, so positions in sector_starts need not match
         // SectorNum. Signs, exponents and a missing digit on one side of the point are accepted:
         // "1." gives 100 and "+.5" gives 50.
         const std::vector<double> want = {0.28495 * 100, 0.1 * 100, 100, 50, 50, -25};
         EXPECT_EQ(s.sector_starts, want);
         // 0.28495 * 100 may miss the literal 28.495 by a rounding step, so this comparison allows
         // a few units in the last place.
         EXPECT_DOUBLE_EQ(s.sector_starts.at(0), 28.495);
       }},
      {"split time lines go on to the section",
       "WeekendInfo:\nSplitTimeInfo:\n TrackName: from split\n",
       [](const auto& s) { EXPECT_EQ(s.TrackName, "from split"); }},
      {"split items end a driver record",
       "DriverInfo:\n - CarIdx: 1\nSplitTimeInfo:\n - SectorNum: 0\n UserName: lost\n",
       [](const auto& s) { EXPECT_EQ(s.drivers.at(0).UserName, ""); }},
      {"headers clear split time", "SplitTimeInfo:\nWeekendInfo:\n SectorStartPct: 0.5\n",
       [](const auto& s) { EXPECT_TRUE(s.sector_starts.empty()); }},
      {"Latin-1 is decoded", std::string("WeekendInfo:\n TrackCity: Le Castellet \xC3\xA9\n"),
       [](const auto& s) { EXPECT_EQ(s.TrackCity, "Le Castellet \xC3\xA9"); }},
  };
  for (const auto& c : cases) {
    // Failures inside a check point at the lambda; the trace adds which case was running.
    SCOPED_TRACE(c.what);
    c.check(read(c.text));
  }
}

// An entry's name joins the headers above it with underscores, and each line's indentation decides
// which of them still apply. Bias sits level with Rear, so it replaces Rear in the path and
// becomes CarSetup_Chassis_Bias.
TEST(SessionInfoTest, SetupEntries) {
  // The blank line inside Tires must not disturb the path. "Tail" starts at the left edge and ends
  // the block, so neither it nor "After" below it gives an entry.
  const std::string text = "WeekendInfo:\n TrackName: x\n"
                           "CarSetup:\n"
                           " UpdateCount: 1\n"
                           " Tires:\n"
                           "  LeftFront:\n"
                           "   StartingPressure: 152 kPa\n"
                           "   LastTempsOMI: 47C, 47C, 47C\n"
                           "   Clicks: 1, 2 clicks\n"
                           "   Pair: 12 34\n"
                           "  \n"
                           " Chassis:\n"
                           "  Rear:\n"
                           "   Weight: 1250 kg\n"
                           "   Neg: -1000\n"
                           "   Small: 999.999\n"
                           "   Unit: 5 \xC3\xA9t\n" // a Latin-1 letter counts
                           "  Bias: 56.7%\n"
                           " Wing: 4 (ABS)\n"
                           "Tail: stop\n"
                           " After: 1\n";
  const auto s = read(text);
  struct Want {
    const char* name;
    const char* value;
    const char* unit;
  };
  // A value splits into number and unit only if a plain number is followed by a space and a word
  // with a letter in it. "12 34" has no letter, "1, 2 clicks" starts with "1," and "56.7%" has no
  // space, so all three stay whole. From 1000 up in size, numbers get two decimals: 1250 becomes
  // 1250.00 and -1000 becomes -1000.00, while 999.999 is left alone.
  const Want want[] = {
      {"CarSetup_UpdateCount", "1", ""},
      {"CarSetup_Tires_LeftFront_StartingPressure", "152", "kPa"},
      {"CarSetup_Tires_LeftFront_LastTempsOMI", "47C, 47C, 47C", ""},
      {"CarSetup_Tires_LeftFront_Clicks", "1, 2 clicks", ""},
      {"CarSetup_Tires_LeftFront_Pair", "12 34", ""},
      {"CarSetup_Chassis_Rear_Weight", "1250.00", "kg"},
      {"CarSetup_Chassis_Rear_Neg", "-1000.00", ""},
      {"CarSetup_Chassis_Rear_Small", "999.999", ""},
      {"CarSetup_Chassis_Rear_Unit", "5", "\xC3\xA9t"},
      {"CarSetup_Chassis_Bias", "56.7%", ""},
      {"CarSetup_Wing", "4", "(ABS)"},
  };
  // Equal sizes are needed before the loop indexes both lists. The count also shows that header
  // lines such as "Tires:" give no entry of their own.
  ASSERT_EQ(s.setup_entries.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(s.setup_entries[i].name, want[i].name) << i;
    EXPECT_EQ(s.setup_entries[i].value, want[i].value) << i;
    EXPECT_EQ(s.setup_entries[i].unit, want[i].unit) << i;
  }
}

// The first line after CarSetup sets the base, here 3 bytes. B at 5 and C at 6 are each deeper
// than the line before, so they nest although the steps differ.
TEST(SessionInfoTest, SetupPathDepthAndBase) {
  // Depth counts bytes of indentation; a line left of the base empties the path.
  const auto s = read("CarSetup:\n"
                      "   A:\n"
                      "     B:\n"
                      "      C: 1\n"
                      "  D: 2\n"
                      "   E: 3\n");
  ASSERT_EQ(s.setup_entries.size(), 3u);
  EXPECT_EQ(s.setup_entries[0].name, "CarSetup_A_B_C");
  // D at 2 bytes is left of the base, so A and B are dropped. E at 3 is deeper than D but does not
  // nest under it, because D carries a value and is no header.
  EXPECT_EQ(s.setup_entries[1].name, "CarSetup_D");
  EXPECT_EQ(s.setup_entries[2].name, "CarSetup_E");
  EXPECT_TRUE(read("WeekendInfo:\n TrackName: x\n").setup_entries.empty());
  // Only the first CarSetup block is read.
  EXPECT_EQ(read("CarSetup:\n A: 1\nCarSetup:\n B: 2\n").setup_entries.size(), 1u);
}

// One set of file bytes is read with different offsets and lengths. A block that cannot be located
// is not an error the caller sees: the session just keeps its defaults, so TrackName stays empty.
TEST(SessionInfoTest, BlockLocation) {
  const std::string text = testkit::session_info_yaml({});
  struct Case {
    const char* what;
    std::int32_t offset_delta; // added to the true offset
    std::int32_t len;          // -1: the true length
    std::int32_t force_offset; // used when not -1
    bool read;
  };
  const Case cases[] = {
      {"in place", 0, -1, -1, true},          {"length 0", 0, 0, -1, false},
      {"negative length", 0, -5, -1, false},  {"offset 0", 0, -1, 0, false},
      {"negative offset", 0, -1, -10, false}, {"one byte past the end", 1, -1, -1, false},
  };
  testkit::IbtBuilder b;
  // With no frames the session info is the last thing in the file. The "one byte past the end"
  // case depends on that: moved by 1 at full length, the block ends one byte beyond the data.
  b.channel("Speed", testkit::kFloat).session_info(text).frames(0);
  const auto bytes = b.build();
  for (const auto& c : cases) {
    // A new object for each case, so a name read in an earlier case cannot show up in a later one.
    IbtFile f;
    f.sessionInfoOffset = c.force_offset != -1
                              ? c.force_offset
                              : static_cast<std::int32_t>(b.session_info_offset()) + c.offset_delta;
    // Since -1 stands for the true length, the negative length case has to use another value, -5.
    // The forced offset works the same way and uses -10.
    f.sessionInfoLen = c.len == -1 ? static_cast<std::int32_t>(text.size()) : c.len;
    parse_session_info(f, bytes);
    EXPECT_EQ(f.session.TrackName, c.read ? "spielberg gp" : "") << c.what;
  }
}

} // namespace
} // namespace gridlune::format_ibt

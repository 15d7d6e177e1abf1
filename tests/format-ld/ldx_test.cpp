/*
 * Checks the XML sidecar that accompanies an LD file: how session facts and a lap column are
 * reduced to details and lap statistics, how those are rendered as one document, and how the file
 * on disk is replaced. Most checks compare returned values or text; only the replacement test
 * touches files, inside its own temporary directory. The lap tests expand a short list of change
 * frames into one lap number per frame, so a lap time is the frame difference divided by the tick
 * rate.
 */
#include "format_ld/ldx.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "format_ld/ld_image.hpp"
#include "format_ld/write_ld.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::format_ld {
namespace {

// The document is compared as one string, so element order, indentation and number format all
// count. Venue length has six decimals and the weather numbers three: 4.28 becomes 4.280000 and
// 24.5 becomes 24.500.
TEST(Ldx, DocumentByteForByte) {
  LdxDetails d;
  d.venue = "spielberg gp";
  d.event = "Race";
  d.session = "Race";
  d.venue_length = 4.28;
  d.track_temp = 31.666;
  d.air_temp = 24.5;
  // Zero means the number was not given: the expected text has no humidity line, while the other
  // weather values get theirs.
  d.relative_humidity = 0;
  d.baro_pressure = 27.59;
  d.wind_speed = 3.22;
  // The less-than sign has to be escaped, but the apostrophe stays as it is, because the
  // attributes are delimited by double quotes.
  d.wind_direction = "N<E's";
  // Each entry takes another route: 165 is numeric and becomes a Numeric element, "2 clicks"
  // becomes a String that keeps its empty unit, the entry without a value is left out, and the
  // last one shows that id, value and unit are all escaped.
  d.setup = {{"CarSetup_Tires_LeftFront_StartingPressure", "165", "kPa"},
             {"CarSetup_Chassis_Front_ArbSetting", "2 clicks", ""},
             {"CarSetup_Empty", "", "mm"},
             {"CarSetup_A&B", "\"x\"", "<u>"}};
  const LdxLaps laps{3, "1:33.700", 2};
  const std::string expected =
      "<?xml version=\"1.0\"?>\n"
      "<LDXFile Version=\"1.6\" Locale=\"English\">\n"
      "  <Maths Id=\"Maths\" Flags=\"184\" Locale=\"English\">\n"
      "    <MathConstants>\n"
      "    </MathConstants>\n"
      "  </Maths>\n"
      "  <Layers>\n"
      "    <Details>\n"
      "      <String Id=\"Event\" Value=\"Race\"/>\n"
      "      <String Id=\"Session\" Value=\"Race\"/>\n"
      "      <String Id=\"Venue\" Value=\"spielberg gp\"/>\n"
      "      <Numeric Id=\"Venue Length\" Value=\"4.280000\" Unit=\"km\"/>\n"
      "      <String Id=\"Engine Id\"/>\n"
      "      <String Id=\"Start Lap\"/>\n"
      "      <String Id=\"Short Comment\"/>\n"
      "      <String Id=\"Long Comment\"/>\n"
      "      <String Id=\"Sky\"/>\n"
      "      <Numeric Id=\"Track Temp\" Value=\"31.666\" Unit=\"C\"/>\n"
      "      <Numeric Id=\"Air Temp\" Value=\"24.500\" Unit=\"C\"/>\n"
      "      <Numeric Id=\"Baro Pressure\" Value=\"27.590\" Unit=\"mmHg\"/>\n"
      "      <Numeric Id=\"Wind Speed\" Value=\"3.220\" Unit=\"km/h\"/>\n"
      "      <String Id=\"Wind Direction\" Value=\"N&lt;E's\"/>\n"
      "      <String Id=\"Weather Comment\"/>\n"
      "      <String Id=\"Vehicle Type\" Value=\"Car\"/>\n"
      "      <String Id=\"Vehicle Drive Type\"/>\n"
      "      <Numeric Id=\"CarSetup_Tires_LeftFront_StartingPressure\" Value=\"165\" "
      "Unit=\"kPa\"/>\n"
      "      <String Id=\"CarSetup_Chassis_Front_ArbSetting\" Value=\"2 clicks\" Unit=\"\"/>\n"
      "      <String Id=\"CarSetup_A&amp;B\" Value=\"&quot;x&quot;\" Unit=\"&lt;u&gt;\"/>\n"
      "      <String Id=\"Vehicle Comment\"/>\n"
      "      <String Id=\"Total Laps\" Value=\"3\"/>\n"
      "      <String Id=\"Fastest Time\" Value=\"1:33.700\"/>\n"
      "      <String Id=\"Fastest Lap\" Value=\"2\"/>\n"
      "    </Details>\n"
      "  </Layers>\n"
      "</LDXFile>\n";
  EXPECT_EQ(ldx_document(d, laps), expected);
}

TEST(Ldx, DefaultsAndOmittedEntries) {
  LdxDetails d; // empty texts, zero numbers
  // A fastest lap of -1 with an empty time means that no lap qualified. The total is still
  // written, even when it is 0.
  const std::string doc = ldx_document(d, LdxLaps{0, "", -1});
  EXPECT_NE(doc.find("<String Id=\"Event\" Value=\"Race\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<String Id=\"Session\" Value=\"Practice\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<String Id=\"Venue\" Value=\"Unknown Track\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<String Id=\"Total Laps\" Value=\"0\"/>"), std::string::npos);
  // The search is for substrings, so the bare word Fastest rules out both the time and the lap
  // entry.
  for (const char* absent : {"Venue Length", "Track Temp", "Air Temp", "Rel Humidity",
                             "Baro Pressure", "Wind Speed", "Wind Direction", "Fastest"}) {
    EXPECT_EQ(doc.find(absent), std::string::npos) << absent;
  }
  // The vehicle type starts out as Car, unlike the other texts, so it has to be cleared to show
  // that an empty one drops its element.
  d.vehicle_type.clear();
  EXPECT_EQ(ldx_document(d, LdxLaps{}).find("Vehicle Type"), std::string::npos);
}

TEST(Ldx, XmlEscape) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  // The input counts as raw text: something that already looks like an entity is escaped once
  // more, so an XML reader gets back the same characters.
  EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(xml_escape("Zolder \xE5\xBC\xA0"), "Zolder \xE5\xBC\xA0");
}

// Both slash and backslash end the folder part. Only the last extension is replaced, whatever its
// letter case, so run.v2.ld keeps its v2; a name without a dot gets the extension appended.
TEST(Ldx, SidecarPathIsCutAtTheFileNamesLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/run.ld", "/data/run.ldx"},
      {"/data/run.v2.ld", "/data/run.v2.ldx"},
      {"/data/run", "/data/run.ldx"},
      {"/data.d/run", "/data.d/run.ldx"}, // a dot in a folder name is not the extension
      {"C:\\tele.d\\run", "C:\\tele.d\\run.ldx"},
      {"C:\\tele\\run.LD", "C:\\tele\\run.ldx"},
      {"run.ld", "run.ldx"},
      {"", ".ldx"},
  };
  for (const auto& [ld, ldx] : cases)
    EXPECT_EQ(ldx_sidecar_path(ld), ldx) << ld;
}

// A sidecar that cannot be written takes the one that was there with it (it describes an
// earlier LD file); a written one replaces it; a folder in its place is left alone.
TEST(Ldx, ReplaceSidecarRemovesTheEarlierOneWhenWritingFails) {
  const gridlune::testkit::TempDir dir("gridlune-ldx");
  const std::string sidecar = (dir / "run.ldx").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next step looks at it. Opening it truncates, so "new" does not keep the tail
  // of "earlier".
  const auto put = [&](const std::string& text) { std::ofstream(sidecar) << text; };
  using Result = std::expected<void, std::string>;

  put("earlier");
  // The callback plays the writer and fails without touching the file, so if the sidecar is gone
  // afterwards, replace_sidecar removed it. The writer's error text has to come back unchanged.
  const auto failed = replace_sidecar(sidecar, [] { return Result(std::unexpected("disk full")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_FALSE(std::filesystem::exists(sidecar));
  // Nothing there before: the failure is still returned, and nothing appears.
  EXPECT_FALSE(replace_sidecar(sidecar, [] { return Result(std::unexpected("disk full")); }));
  EXPECT_FALSE(std::filesystem::exists(sidecar));

  put("earlier");
  ASSERT_TRUE(replace_sidecar(sidecar, [&] {
    put("new");
    return Result{};
  }));
  std::ifstream in(sidecar);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");

  const std::string folder = (dir / "other.ldx").string();
  // This creates the folder and a child in it, so the directory standing at the sidecar path is
  // not empty.
  std::filesystem::create_directories(std::filesystem::path(folder) / "x");
  EXPECT_FALSE(replace_sidecar(folder, [] { return Result(std::unexpected("is a folder")); }));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(Ldx, LeadingNumberAndFloatLiterals) {
  // The number may follow other text, and an exponent is not part of it: "about -3.5e2" gives
  // -3.5, not -350. Text without digits gives 0.
  EXPECT_DOUBLE_EQ(leading_number("5.25 km"), 5.25);
  EXPECT_DOUBLE_EQ(leading_number("about -3.5e2"), -3.5);
  EXPECT_DOUBLE_EQ(leading_number("km"), 0);
  EXPECT_DOUBLE_EQ(leading_number("   "), 0);
  EXPECT_DOUBLE_EQ(leading_number("7. km"), 7);
  EXPECT_DOUBLE_EQ(leading_number("--4"), -4);
  // Unlike leading_number, this needs the whole text to be one literal. Digits may be missing on
  // one side of the dot, and the words for infinity and NaN count too.
  for (const char* yes :
       {"165", "-3.5", "+2", "1e5", "1.5E-3", ".5", "5.", "inf", "-Infinity", "NaN", "0"}) {
    EXPECT_TRUE(reads_as_float(yes)) << yes;
  }
  for (const char* no :
       {"", "2 clicks", "1e", ".", "-", "0x10", " 1", "1 ", "infinit", "1,5", "47C, 47C"}) {
    EXPECT_FALSE(reads_as_float(no)) << no;
  }
}

// Gives n lap numbers that start at 0 and rise by one at each listed frame: changes {2, 4} with n
// = 6 give 0, 0, 1, 1, 2, 2. The frames must be strictly ascending, because an entry at or below
// the one before it is never matched and blocks those after it.
std::vector<std::int32_t> laps_changing_at(std::vector<std::uint64_t> frames, std::size_t n) {
  std::vector<std::int32_t> laps(n, 0);
  std::int32_t lap = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The bound comes first so that frames is not read past its end once the changes are used up.
    if (next < frames.size() && i == frames[next])
      ++lap, ++next;
    laps[i] = lap;
  }
  return laps;
}

TEST(LdxLaps, RetainedBoundariesAndTheFastestLap) {
  struct Case {
    std::vector<std::uint64_t> changes; // frames at 60 Hz where the lap number steps up
    std::size_t frames;
    std::int32_t total, fastest_lap;
    std::string fastest_time;
  };
  // In the first case the second lap lasts 11,412 - 5,790 = 5,622 frames, and 5,622 / 60 = 93.7 s.
  // The total comes from the highest lap number plus one, so dropped changes and laps that are too
  // short still count towards it.
  const Case cases[] = {
      // Boundaries at 1 s, 96.5 s, 190.2 s: laps of 95.5 s and 93.7 s.
      {{60, 5'790, 11'412}, 12'000, 4, 2, "1:33.700"},
      // Changes 0.3 s apart: the second is dropped, leaving one 100 s lap.
      {{600, 618, 6'600}, 7'000, 4, 1, "1:40.000"},
      // An 8 s lap never counts.
      {{600, 1'080}, 2'000, 3, -1, ""},
      // Equal laps: the earlier wins.
      {{600, 1'800, 3'000}, 3'100, 4, 1, "0:20.000"},
  };
  for (const auto& c : cases) {
    const auto laps = ldx_laps(laps_changing_at(c.changes, c.frames), 60);
    EXPECT_EQ(laps.total_laps, c.total);
    EXPECT_EQ(laps.fastest_lap, c.fastest_lap);
    EXPECT_EQ(laps.fastest_time, c.fastest_time);
  }
}

TEST(LdxLaps, TotalLapsAndTickRate) {
  EXPECT_EQ(ldx_laps(std::vector<std::int32_t>(100, -1), 60).total_laps, 0);
  EXPECT_EQ(ldx_laps({}, 60).total_laps, 1);
  EXPECT_EQ(ldx_laps(std::vector<std::int32_t>{0, 7, 3}, 60).total_laps, 8);
  // The highest lap number is already the largest 32-bit value, so the usual plus one would
  // overflow; the total stays at that maximum.
  EXPECT_EQ(ldx_laps(std::vector<std::int32_t>{0, 2'147'483'647}, 60).total_laps, 2'147'483'647);
  // A tick rate of 0 counts as 60: changes at frames 600 and 1,800 are 20 s apart.
  const auto laps = ldx_laps(laps_changing_at({600, 1'800}, 2'000), 0);
  EXPECT_EQ(laps.fastest_time, "0:20.000");
  // At 30 Hz the same frames are 40 s apart.
  EXPECT_EQ(ldx_laps(laps_changing_at({600, 1'800}, 2'000), 30).fastest_time, "0:40.000");
}

TEST(LdxDetailsFromSession, VenueLengthAndWeather) {
  LdSessionInfo info;
  info.track_name = "  ";
  info.track_length = "5.25 km";
  info.track_surface_temp = 31.666;
  info.wind_direction = "SW";
  info.setup = {{"a", "1", ""}};
  // The third text is the fallback for the venue, and the fourth supplies both event and session.
  const LdHeaderTexts texts{"d", "v", "Display Venue", "Qualify"};
  auto d = ldx_details(info, texts);
  EXPECT_EQ(d.venue, "Display Venue"); // a blank TrackName does not count
  EXPECT_EQ(d.event, "Qualify");
  EXPECT_EQ(d.session, "Qualify");
  EXPECT_DOUBLE_EQ(d.venue_length, 5.25);
  EXPECT_DOUBLE_EQ(d.track_temp, 31.666);
  EXPECT_EQ(d.wind_direction, "SW");
  EXPECT_EQ(d.vehicle_type, "Car");
  EXPECT_EQ(d.setup.size(), 1u);
  info.track_name = "spa";
  // A length without digits becomes 0, which ldx_document treats as not given and leaves out of
  // the document.
  info.track_length = "long";
  d = ldx_details(info, texts);
  EXPECT_EQ(d.venue, "spa");
  EXPECT_DOUBLE_EQ(d.venue_length, 0);
}

} // namespace
} // namespace gridlune::format_ld

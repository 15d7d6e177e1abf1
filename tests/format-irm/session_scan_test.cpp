/*
 * Checks how session details are pulled out of the session info text, from single values up to
 * whole documents. Kind names and quoted values are tested on their own first, then the session
 * list, the ids and the metadata are read from complete texts. The last test turns a user, a time
 * and the metadata into a session key. Inputs are plain strings converted to bytes, and many are
 * deliberately malformed, because lines that do not parse must be passed over without an error.
 */
#include "format_irm/session_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gridlune/platform/md5.hpp"

namespace gridlune::format_irm {
namespace {

using T = SessionKind::Type;

std::vector<std::uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

struct KindCase {
  const char* text;
  SessionKind kind;
};

TEST(SessionKindText, MapsLooselyWrittenNames) {
  // Case, outer blanks and the kind of inner whitespace do not matter for known names. An unknown
  // name keeps its text exactly as written, so " Heat 1 " stays untrimmed, and an empty text is an
  // other kind too.
  const KindCase cases[] = {
      {"Practice", SessionKind::of(T::Practice)},
      {"  RACE ", SessionKind::of(T::Race)},
      {"Lone Qualify", SessionKind::of(T::LoneQualify)},
      {"lone\tpractice", SessionKind::of(T::LonePractice)},
      {"Time Trial", SessionKind::of(T::TimeTrial)},
      {"Warmup", SessionKind::of(T::Warmup)},
      {"Test", SessionKind::of(T::Test)},
      {"Qualify", SessionKind::of(T::Qualify)},
      {"Offline Testing", SessionKind::other_kind("Offline Testing")},
      {" Heat 1 ", SessionKind::other_kind(" Heat 1 ")},
      {"", SessionKind::other_kind("")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_session_kind(c.text), c.kind) << "'" << c.text << "'";
}

TEST(UnquoteValue, TrimsThenDropsOnePairOfMatchingQuotes) {
  EXPECT_EQ(unquote_value("  'Lone Qualify' "), "Lone Qualify");
  EXPECT_EQ(unquote_value("\"x\""), "x");
  // Quotes that do not match stay in place, and so does a lone quote, since one character cannot
  // be a pair.
  EXPECT_EQ(unquote_value("'x\""), "'x\"");
  EXPECT_EQ(unquote_value("'"), "'");
  EXPECT_EQ(unquote_value("''"), "");
  EXPECT_EQ(unquote_value(" plain "), "plain");
}

struct ListCase {
  // Used as the test name suffix, so only letters, digits and underscores are allowed.
  const char* name;
  std::string text;
  std::vector<SessionEntry> list;
  std::optional<std::string> id;
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionList : public ::testing::TestWithParam<ListCase> {};

TEST_P(SessionList, FromTheSessionInfoText) {
  const auto& c = GetParam();
  const auto [list, id] = parse_session_list(bytes(c.text));
  EXPECT_EQ(list, c.list);
  EXPECT_EQ(id, c.id);
  // The scan that looks for the id alone has to agree with the id from the full parse on the same
  // text.
  EXPECT_EQ(scan_session_ids(bytes(c.text)), c.id);
}

const std::string kSessions = "SessionInfo:\n"
                              " Sessions:\n"
                              " - SessionNum: 0\n"
                              "   SessionType: Practice\n"
                              " - SessionNum: 1\n"
                              "   SessionType: Race\n";

// A type belongs to the last session number that parsed and is taken once. In the case with bad
// numbers, -1, 99999999999 and the empty value open no entry, so the types after them attach to
// nothing, while +4 is read as 4. For the ids, 123 is replaced by 456, and the empty value at the
// end does not clear it.
INSTANTIATE_TEST_SUITE_P(
    Texts, SessionList,
    ::testing::Values(
        ListCase{"PracticeAndRace",
                 kSessions,
                 {{0, SessionKind::of(T::Practice)}, {1, SessionKind::of(T::Race)}},
                 std::nullopt},
        ListCase{"CarriageReturnsAndQuotes",
                 " - SessionNum: 2\r\n   SessionType: 'Lone Qualify'\r\n",
                 {{2, SessionKind::of(T::LoneQualify)}},
                 std::nullopt},
        ListCase{"TypeBeforeAnyNumberAndSecondTypeIgnored",
                 "SessionType: Race\n - SessionNum: 3\n SessionType: Offline Testing\n "
                 "SessionType: Race\n",
                 {{3, SessionKind::other_kind("Offline Testing")}},
                 std::nullopt},
        ListCase{
            "NumbersThatDoNotParseKeepNoEntry",
            " - SessionNum: -1\n SessionType: Race\n - SessionNum: +4\n SessionType: Race\n"
            " - SessionNum: 99999999999\n SessionType: Race\n - SessionNum:\n SessionType: Race\n",
            {{4, SessionKind::of(T::Race)}},
            std::nullopt},
        ListCase{"EntryWithoutTypeIsDropped",
                 " - SessionNum: 0\n - SessionNum: 1\n SessionType: Race\n",
                 {{1, SessionKind::of(T::Race)}},
                 std::nullopt},
        ListCase{"TheLastNonEmptyIdWins",
                 "WeekendInfo:\n SessionID: 123\n SubSessionID: 9\n SessionID: 456\n"
                 " SessionUniqueID: \n",
                 {},
                 "456"},
        ListCase{"UniqueIdKey", " SessionUniqueID: '77'\n", {}, "77"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(SessionMeta, FromWeekendAndTheDriversOwnEntry) {
  // Keys count only inside their own section, so the TrackName under SessionInfo changes nothing.
  // Two driver entries carry the index 2, and the first of them, B, gives the name.
  const std::string text = "---\n"
                           "WeekendInfo:\n"
                           " TrackName: monza full\n"
                           " TrackID: 12\n"
                           " SeriesID: 0\n"
                           " SeasonID: \"5\"\n"
                           " SubSessionID: 4711\n"
                           " TrackID: \n"
                           "SessionInfo:\n"
                           " TrackName: not here\n"
                           "DriverInfo:\n"
                           " DriverCarIdx: 2\n"
                           " Drivers:\n"
                           " - CarIdx: 1\n"
                           "   UserName: A\n"
                           " - CarIdx: 2\n"
                           "   UserName: B\n"
                           " - CarIdx: 2\n"
                           "   UserName: C\n";
  SessionMeta expected;
  expected.driver_name = "B";
  expected.track_name = "monza full";
  expected.track_id = std::nullopt; // a later empty TrackID takes it away
  expected.season_id = "5";
  // Zero is kept as a text like any other id; it does not mean that the id is absent.
  expected.series_id = "0";
  expected.subsession_id = "4711";
  EXPECT_EQ(extract_session_meta(bytes(text)), expected);
}

TEST(SessionMeta, WithoutDriverCarIdxTheEntriesWithoutCarIdxMatch) {
  // Two absent numbers compare equal: an entry whose CarIdx does not parse is the player's.
  const std::string text = "DriverInfo:\n Drivers:\n - CarIdx: 0\n   UserName: Zero\n"
                           " - CarIdx: x\n   UserName: NoIdx\n";
  // The entry with index 0 is not chosen, so a missing DriverCarIdx is not treated as 0.
  EXPECT_EQ(extract_session_meta(bytes(text)).driver_name, "NoIdx");
  EXPECT_EQ(extract_session_meta(bytes("")), SessionMeta{});
}

TEST(SessionMeta, InvalidUtf8IsReplaced) {
  // The byte FC cannot occur in UTF-8. It becomes the replacement character U+FFFD, which is EF BF
  // BD in UTF-8, and the letters after it survive.
  const std::string text = "WeekendInfo:\n TrackName: N\xfcrburgring\n";
  EXPECT_EQ(extract_session_meta(bytes(text)).track_name, "N\xef\xbf\xbdrburgring");
}

TEST(SessionKey, IsTheMd5OfUserTimeAndSubsession) {
  SessionMeta meta;
  meta.subsession_id = "99";
  // The three parts are joined with hyphens before hashing, so changing the separator or the order
  // would change every key.
  EXPECT_EQ(derive_session_key("u1", 42, meta), platform::md5_hex(std::string_view("u1-42-99")));
  // No key is made from an incomplete identity: an empty user, an empty subsession id and a
  // missing one all give nothing.
  EXPECT_EQ(derive_session_key("", 42, meta), std::nullopt);
  meta.subsession_id = "";
  EXPECT_EQ(derive_session_key("u1", 42, meta), std::nullopt);
  meta.subsession_id.reset();
  EXPECT_EQ(derive_session_key("u1", 42, meta), std::nullopt);
}

} // namespace
} // namespace gridlune::format_irm

/*
 * Checks how a folder name becomes a list of .ibt paths, newest first. The text rules are tested
 * alone with literal inputs: the extension filter, joining, comparing, home expansion and sorting.
 * The fixture then lists a real temporary folder, where these rules have to work together. Files
 * there are real, but creation times and the profile folder are supplied by the fixture, so the
 * expected order and the meaning of "~" do not depend on the machine. Times must be set before
 * listing, which is why put does both steps.
 */
#include "gridlune/core/ibt/telemetry_listing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "gridlune/core/ibt/path_text.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::ibt {
namespace {

namespace fs = std::filesystem;

// A one-character string rather than a char, so it can be joined to literals on either side.
const std::string kSep(1, kNativeSeparator);

TEST(IbtExtension, ExactLowerCaseExtensionAfterTheLastDot) {
  struct Case {
    const char* name;
    bool listed;
  };
  // The last dot must have something before it: ".ibt" is a name without an extension, while
  // "..ibt" has one because its last dot is not the first character. A trailing space counts as
  // part of the extension and makes it differ.
  const Case cases[] = {
      {"a.ibt", true},   {"a.b.ibt", true},    {"..ibt", true}, {"a.IBT", false},
      {"a.Ibt", false},  {"a.ibt.bak", false}, {".ibt", false}, {"ibt", false},
      {"a.ibt ", false}, {"a.", false},        {"", false},     {"a.ibtx", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_ibt_extension(c.name), c.listed) << c.name;
}

TEST(PathText, JoinInsertsTheNativeSeparatorUnlessOneIsThere) {
  // Either slash at the end of the folder counts as a separator, whatever the platform, and is
  // kept as typed. An empty folder adds nothing, since a leading separator would turn the relative
  // name into a path from the root.
  EXPECT_EQ(join_path_text("dir", "a.ibt"), "dir" + kSep + "a.ibt");
  EXPECT_EQ(join_path_text("dir/", "a.ibt"), "dir/a.ibt");
  EXPECT_EQ(join_path_text("C:\\dir\\", "a.ibt"), "C:\\dir\\a.ibt");
  EXPECT_EQ(join_path_text("", "a.ibt"), "a.ibt");
}

TEST(PathText, RoundTripsUtf8Names) {
  const std::string text = "dir/遥测 ü.ibt";
  EXPECT_EQ(path_to_text(path_from_text(text)), text);
}

TEST(PathText, ComparesComponentByComponentByBytes) {
  // Byte values decide the order: 'B' is 66 and 'a' is 97. In the third check "é" starts with byte
  // 195, above 'z' at 122; as a signed char it would be -61 and sort first.
  EXPECT_LT(compare_path_components("d/B.ibt", "d/a.ibt"), 0); // upper case first
  EXPECT_LT(compare_path_components("d/a.ibt", "d/ab.ibt"), 0);
  EXPECT_LT(compare_path_components("d/z.ibt", "d/\xc3\xa9.ibt"), 0); // bytes, not signed chars
  // Repeated separators make no empty component, so both spellings are equal.
  EXPECT_EQ(compare_path_components("d//a.ibt", "d/a.ibt"), 0);
  EXPECT_LT(compare_path_components("d/a", "d/a/b"), 0);
  // A separator ends a component: "a/b" sorts before "a-b" although '-' < '/'.
  EXPECT_LT(compare_path_components("x/a/b", "x/a-b"), 0);
}

TEST(ExpandHome, ExpandsOnlyALoneTildeAndTildeSlash) {
  const std::optional<std::string> home = std::string("/home/u");
  const std::optional<std::string> none;
  struct Case {
    const char* text;
    std::optional<std::string> profile;
    std::string expected;
  };
  // Only the joint between the profile folder and the rest gets the native separator; slashes
  // typed after "~/" stay as they are. A profile that already ends in a backslash gets no second
  // separator. Without a profile the text comes back unchanged, so a later step sees the tilde as
  // an ordinary name.
  const Case cases[] = {
      {"", home, ""},
      {"~", home, "/home/u"},
      {"~", none, "~"},
      {"~/", home, "/home/u" + kSep},
      {"~/Documents/iRacing/telemetry", home, "/home/u" + kSep + "Documents/iRacing/telemetry"},
      {"~/Documents/iRacing/telemetry", std::string("C:\\Users\\u\\"),
       "C:\\Users\\u\\Documents/iRacing/telemetry"},
      {"~/x", none, "~/x"},
      {"~\\telemetry", home, "~\\telemetry"},
      {"~user/x", home, "~user/x"},
      {"/abs/~/x", home, "/abs/~/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expand_home(c.text, c.profile), c.expected) << c.text;
}

TEST(SortNewestFirst, NewestFirstThenPathBytes) {
  // The two files at 150 test the tie: 'B' sorts before 'b', so B2 comes first. A negative time is
  // valid and sorts after 0.
  std::vector<DatedPath> files = {
      {"d/b.ibt", 100},  {"d/a.ibt", 200},  {"d/c.ibt", 0},
      {"d/b2.ibt", 150}, {"d/B2.ibt", 150}, {"d/z.ibt", -5},
  };
  sort_newest_first(files);
  std::vector<std::string> paths;
  for (const auto& f : files)
    paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"d/a.ibt", "d/B2.ibt", "d/b2.ibt", "d/b.ibt",
                                             "d/c.ibt", "d/z.ibt"}));
}

TEST(DefaultTelemetryDir, JoinsIracingAndTelemetryOntoDocuments) {
  platform::FixedKnownFolders folders;
  folders.documents_folder = fs::path("/home/u/Documents");
  auto dir = get_default_telemetry_dir(folders);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, "/home/u/Documents" + kSep + "iRacing" + kSep + "telemetry");
  // Only the documents folder is removed. The profile folder is set to show that it is not used to
  // guess a documents path; the result is an error.
  folders.documents_folder.reset();
  folders.profile_folder = fs::path("/home/u");
  auto missing = get_default_telemetry_dir(folders);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "无法定位文档目录");
}

TEST(DefaultTelemetryDir, DocumentsFromTheXdgRulesOrNothingWithoutHome) {
  // Builds the folder lookup over a given set of variables instead of the process environment. The
  // inner function keeps its own copy of the map, because the argument is gone once this helper
  // returns. An unset variable gives nullopt, which differs from one set to empty text.
  const auto env = [](std::map<std::string, std::string> vars) {
    return platform::XdgKnownFolders([vars](const std::string& name) -> std::optional<std::string> {
      if (auto it = vars.find(name); it != vars.end())
        return it->second;
      return std::nullopt;
    });
  };
  const auto with_home = env({{"HOME", "/nonexistent-home-x"}});
  auto dir = get_default_telemetry_dir(with_home);
  ASSERT_TRUE(dir);
  // documents() is asserted before it is dereferenced. Comparing with it keeps the exact folder
  // name out of this test; only its place under HOME is checked further down.
  ASSERT_TRUE(with_home.documents());
  EXPECT_EQ(*dir, path_to_text(*with_home.documents()) + kSep + "iRacing" + kSep + "telemetry");
  EXPECT_TRUE(dir->starts_with("/nonexistent-home-x")) << *dir;
  auto none = get_default_telemetry_dir(env({}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "无法定位文档目录");
}

// Gives each test its own temporary folder, fixed known folders and fake file times. Tests add
// files with put, then compare the result of list with the paths put returned.
class ListIbtFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = temp_.path();
    text_ = path_to_text(dir_);
    // The temporary folder doubles as the profile folder, so "~" in a test leads to the files made
    // there.
    folders_.profile_folder = dir_;
  }

  // Creates a file and sets its fake creation time, so order does not depend on how fast the files
  // were made. The stream is a temporary and closes at the end of its statement, before the path
  // is used again. The returned text is built by the same join rule the listing is expected to
  // follow.
  std::string put(const std::string& name, std::int64_t created_ns) {
    std::ofstream(dir_ / name) << "x";
    const std::string path = join_path_text(text_, name);
    times_.set_created(path_from_text(path), created_ns);
    return path;
  }
  // Passes the fixture's folders and times along, so tests name only the folder to list.
  std::expected<std::vector<std::string>, std::string> list(std::string_view folder) {
    return list_ibt_files(folder, folders_, times_);
  }

  gridlune::testkit::TempDir temp_{"gridlune-list"};
  fs::path dir_;
  std::string text_;
  platform::FixedKnownFolders folders_;
  platform::FakeFileTimes times_;
};

TEST_F(ListIbtFilesTest, NewestFirstThenByNameBytes) {
  // The files are made in an order that matches neither their times nor their names, so the
  // expected order can come only from sorting.
  const std::string b = put("b.ibt", 1'000);
  const std::string a = put("a.ibt", 2'000);
  // Equal times: by the bytes of the names, so upper case comes first.
  const std::string lower = put("abc.ibt", 500);
  const std::string upper = put("Zed.ibt", 500);
  auto files = list(text_);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, (std::vector<std::string>{a, b, upper, lower}));
}

TEST_F(ListIbtFilesTest, KeepsTheExactExtensionWhateverTheKind) {
  // These three have times but fail the extension rule. The directory z.ibt passes it and is
  // listed like a file: the name decides, not the kind of entry.
  put("x.IBT", 1);
  put("y.ibt.bak", 2);
  put(".ibt", 3);
  fs::create_directory(dir_ / "z.ibt");
  auto files = list(text_);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, (std::vector<std::string>{text_ + kSep + "z.ibt"}));
}

#if defined(__linux__)
// A name in another encoding (Latin-1 "é") cannot be reached through any text: it is listed,
// marked, beside the names that can.
TEST_F(ListIbtFilesTest, ANameThatIsNotUtf8IsListedAndMarked) {
  // Only this file gets a fake time; the other cannot be named through put, which works on UTF-8
  // text.
  const std::string plain = put("plain.ibt", 2);
  std::ofstream(dir_ / fs::path(std::string("caf\xe9.ibt"))) << "x";
  EXPECT_FALSE(platform::path_is_text(dir_ / fs::path(std::string("caf\xe9.ibt"))));
  EXPECT_TRUE(platform::path_is_text(dir_ / "plain.ibt"));
  auto files = list(text_);
  ASSERT_TRUE(files) << files.error();
  // The byte 0xE9 is shown as the replacement character U+FFFD, followed by the reason in
  // brackets. That entry is a label for display, as its text no longer leads to the file.
  EXPECT_EQ(*files, (std::vector<std::string>{plain, text_ + kSep + "caf\uFFFD.ibt (" +
                                                         std::string(kUnreadableNameText) + ")"}));
}
#endif

TEST_F(ListIbtFilesTest, AnEmptyFolderIsAnEmptyList) {
  // Nothing to list is a success with an empty vector, kept apart from the error for a folder that
  // does not exist.
  auto files = list(text_);
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(files->empty());
}

TEST_F(ListIbtFilesTest, FailureTexts) {
  const std::string missing = text_ + kSep + "nope";
  auto m = list(missing);
  ASSERT_FALSE(m);
  // The message carries the full path, so the user can see which folder was looked for.
  EXPECT_EQ(m.error(), "目录不存在: " + missing);
  // An existing file is not "missing": its listing fails with the system's text.
  const std::string file = put("a.ibt", 1);
  auto f = list(file);
  ASSERT_FALSE(f);
  // Only the start of the system's error suffix is checked, since its wording and number differ
  // between platforms.
  EXPECT_NE(f.error().find("(os error "), std::string::npos) << f.error();
  EXPECT_EQ(f.error().find("目录不存在"), std::string::npos);
}

TEST_F(ListIbtFilesTest, TildeStandsForTheProfileFolder) {
  const std::string a = put("a.ibt", 1);
  auto home = list("~");
  ASSERT_TRUE(home) << home.error();
  // Returned paths start with the expanded folder, so no tilde is left in them.
  EXPECT_EQ(*home, (std::vector<std::string>{a}));

  fs::create_directories(dir_ / "Documents" / "iRacing" / "telemetry");
  // Made without put, because a single file needs no time to have a known place in the list.
  std::ofstream(dir_ / "Documents" / "iRacing" / "telemetry" / "t.ibt") << "x";
  auto sub = list("~/Documents/iRacing/telemetry");
  ASSERT_TRUE(sub) << sub.error();
  // The slashes typed in the request survive in the result, while the joints before and after them
  // use the native separator. On Windows the path therefore mixes both kinds.
  EXPECT_EQ(*sub, (std::vector<std::string>{text_ + kSep + "Documents/iRacing/telemetry" + kSep +
                                            "t.ibt"}));

  // "~\" is not expanded; neither is anything without a profile folder.
  auto backslash = list("~\\telemetry");
  ASSERT_FALSE(backslash);
  EXPECT_EQ(backslash.error(), "目录不存在: ~\\telemetry");
  // Removed only now, because the earlier calls rely on the profile. From here "~" is an ordinary
  // relative name, and no such folder is expected to exist.
  folders_.profile_folder.reset();
  auto unresolved = list("~/Documents");
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "目录不存在: ~/Documents");
  EXPECT_FALSE(list("~"));
}

} // namespace
} // namespace gridlune::core::ibt

// The index file's line format and reading rules, and the metadata file names.
#include "gridlune/core/ibt/meta_index.hpp"

#include <gtest/gtest.h>

#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::ibt {
namespace {

// The name comes from the path's text alone, so the same spelling leads to the same metadata file
// on each run. A change to the hash or the digits would orphan the files already stored.
TEST(MetaFileName, IsFnv1a64OfThePathBytesIn16HexDigits) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(meta_file_name("foobar"), "85944171f73967e8.json");
  // Letter case and separators are part of the text: two spellings, two files.
  EXPECT_NE(meta_file_name("C:\\t\\a.ibt"), meta_file_name("C:/t/a.ibt"));
  EXPECT_NE(meta_file_name("C:\\t\\a.ibt"), meta_file_name("c:\\t\\a.ibt"));
  // Small hashes are zero-padded on the left.
  for (int i = 0;; ++i) {
    // Looks for a text whose top four hash bits are zero, which makes the first of the 16 digits a
    // 0. About one text in sixteen qualifies, so the open loop ends quickly.
    const std::string text = "p" + std::to_string(i);
    if (fnv1a64(text) >> 60 != 0)
      continue;
    const std::string name = meta_file_name(text);
    // 16 digits plus the five characters of ".json"; unpadded hex would be shorter here.
    EXPECT_EQ(name.size(), 21u);
    EXPECT_EQ(name[0], '0') << name;
    break;
  }
}

// The lines are compared as text, so key order, missing spaces and short escapes for quote,
// backslash and tab are all part of the format. Characters outside ASCII are written as plain
// UTF-8.
TEST(MetaIndexLine, WritesCompactObjectInKeyOrder) {
  const MetaIndexEntry e{"C:\\tel\\\"q\"\t.ibt", 123, -5, "0123456789abcdef.json", 2};
  EXPECT_EQ(format_meta_index_line(e),
            R"({"path":"C:\\tel\\\"q\"\t.ibt","size":123,"mtimeSecs":-5,)"
            R"("metaFile":"0123456789abcdef.json","schema":2})");
  // The largest values of the three integer types. They must be written as integers throughout,
  // because a detour through double would lose the last digits of the 64-bit ones.
  const MetaIndexEntry big{"遥测/a.ibt", 18446744073709551615ULL, 9223372036854775807LL, "m",
                           4294967295U};
  EXPECT_EQ(format_meta_index_line(big),
            R"({"path":"遥测/a.ibt","size":18446744073709551615,"mtimeSecs":9223372036854775807,)"
            R"("metaFile":"m","schema":4294967295})");
}

// Reading is wider than writing: keys in any order, blanks around the object, unknown keys of any
// shape, even repeated, and a plain array of four or five values in field order. A missing schema
// reads as 0, which differs from the written 2 and makes a scan build the record again.
TEST(MetaIndexLine, ReadsEveryAcceptedForm) {
  struct Case {
    const char* line;
    MetaIndexEntry expected;
  };
  const Case cases[] = {
      {R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":"m","schema":2})", {"a", 1, 2, "m", 2}},
      {R"({"schema":2,"metaFile":"m","mtimeSecs":-2,"size":1,"path":"a"})", {"a", 1, -2, "m", 2}},
      {R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":"m"})", {"a", 1, 2, "m", 0}},
      {R"( 	{"path":"a","size":1,"mtimeSecs":2,"metaFile":"m","schema":2}  )",
       {"a", 1, 2, "m", 2}},
      {R"({"path":"a","x":{"deep":[1,{"y":null}]},"size":1,"mtimeSecs":2,"metaFile":"m","x":3})",
       {"a", 1, 2, "m", 0}},
      {R"(["a",1,2,"m"])", {"a", 1, 2, "m", 0}},
      {R"(["a",1,2,"m",7])", {"a", 1, 2, "m", 7}},
      {R"({"path":"\u00e9\ud83d\ude00","size":18446744073709551615,"mtimeSecs":-9223372036854775808,"metaFile":"m","schema":4294967295})",
       {"\xc3\xa9\xf0\x9f\x98\x80", 18446744073709551615ULL, INT64_MIN, "m", 4294967295U}},
  };
  for (const auto& c : cases) {
    // The result must hold a value before it is dereferenced below.
    auto got = parse_meta_index_line(c.line);
    ASSERT_TRUE(got) << c.line;
    EXPECT_EQ(*got, c.expected) << c.line;
  }
}

// The limits of that tolerance. A known key may not repeat, and only schema may be missing, though
// not null. Numbers must be plain integers that fit their field, so 1.0, 1e2, 01 and 4294967296
// for the 32-bit schema all fail. Anything after the closing bracket, an array of three or six
// values, and a leading byte order mark are refused too.
TEST(MetaIndexLine, RejectsBadLines) {
  const char* bad[] = {
      "",
      "   ",
      "garbage",
      "null",
      "\"a\"",
      "12",
      "\xef\xbb\xbf{\"path\":\"a\",\"size\":1,\"mtimeSecs\":2,\"metaFile\":\"m\",\"schema\":2}",
      R"({"size":1,"mtimeSecs":2,"metaFile":"m","schema":2})",
      R"({"path":"a","mtimeSecs":2,"metaFile":"m","schema":2})",
      R"({"path":"a","size":1,"metaFile":"m","schema":2})",
      R"({"path":"a","size":1,"mtimeSecs":2,"schema":2})",
      R"({"path":"a","path":"b","size":1,"mtimeSecs":2,"metaFile":"m"})",
      R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":"m","schema":2,"schema":2})",
      R"({"path":null,"size":1,"mtimeSecs":2,"metaFile":"m"})",
      R"({"path":"a","size":"1","mtimeSecs":2,"metaFile":"m"})",
      R"({"path":"a","size":1.0,"mtimeSecs":2,"metaFile":"m"})",
      R"({"path":"a","size":1e2,"mtimeSecs":2,"metaFile":"m"})",
      R"({"path":"a","size":-1,"mtimeSecs":2,"metaFile":"m"})",
      R"({"path":"a","size":18446744073709551616,"mtimeSecs":2,"metaFile":"m"})",
      R"({"path":"a","size":1,"mtimeSecs":9223372036854775808,"metaFile":"m"})",
      R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":"m","schema":4294967296})",
      R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":"m","schema":null})",
      R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":5})",
      R"({"path":"a","size":01,"mtimeSecs":2,"metaFile":"m"})",
      R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":"m"} x)",
      R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":"m"}{})",
      R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":"m",})",
      R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":"m")",
      R"({"path":"a","size":1,"mtimeSecs":2,"metaFile":"m","x":[1,2})",
      R"({"path":"a\x","size":1,"mtimeSecs":2,"metaFile":"m"})",
      R"(["a",1,2])",
      R"(["a",1,2,"m",2,3])",
      R"(["a",1,2,"m",null])",
      R"([])",
      R"(true)",
  };
  for (const char* line : bad)
    EXPECT_FALSE(parse_meta_index_line(line)) << line;
}

// A bad line costs only itself. Of the seven lines, the one behind the byte order mark, the
// garbage and the blank one are dropped, and the two for "a" merge into one entry, which leaves a,
// b and c. The carriage return before a line feed does no harm.
TEST(MetaIndexFile, SplitsLinesSkipsBadOnesAndKeepsTheLastOfAPath) {
  const std::string text =
      "\xef\xbb\xbf{\"path\":\"bom\",\"size\":1,\"mtimeSecs\":1,\"metaFile\":\"m\",\"schema\":2}\n"
      "{\"path\":\"a\",\"size\":1,\"mtimeSecs\":1,\"metaFile\":\"m1\",\"schema\":2}\r\n"
      "not json at all\n"
      "\n"
      "{\"path\":\"b\",\"size\":2,\"mtimeSecs\":2,\"metaFile\":\"m2\",\"schema\":2}\n"
      "{\"path\":\"a\",\"size\":3,\"mtimeSecs\":3,\"metaFile\":\"m3\",\"schema\":2}\n"
      "[\"c\",4,4,\"m4\"]"; // a last line without a line feed counts
  const MetaIndex index = parse_meta_index(text);
  ASSERT_EQ(index.size(), 3u);
  // The later line replaces the earlier one as a whole, so size, time and file name all come from
  // it.
  EXPECT_EQ(index.at("a"), (MetaIndexEntry{"a", 3, 3, "m3", 2}));
  EXPECT_EQ(index.at("b"), (MetaIndexEntry{"b", 2, 2, "m2", 2}));
  EXPECT_EQ(index.at("c"), (MetaIndexEntry{"c", 4, 4, "m4", 0}));
}

// Unlike broken JSON, which loses one line, bad UTF-8 is judged over the whole text, so the valid
// entry for "a" goes as well.
TEST(MetaIndexFile, OneInvalidUtf8ByteEmptiesTheWholeIndex) {
  const std::string text =
      "{\"path\":\"a\",\"size\":1,\"mtimeSecs\":1,\"metaFile\":\"m1\",\"schema\":2}\n"
      "{\"path\":\"b\xff\",\"size\":2,\"mtimeSecs\":2,\"metaFile\":\"m2\",\"schema\":2}\n";
  EXPECT_TRUE(parse_meta_index(text).empty());
}

// The order is by unsigned byte, not by language: "B" (0x42) comes before "a" (0x61), a prefix
// before its longer forms, and the name starting with 0xc3 last. A fixed order gives equal indexes
// equal text, so they can be compared as files.
TEST(MetaIndexFile, WritesLinesInPathByteOrderEachEndingInALineFeed) {
  MetaIndex index;
  for (const char* p : {"b", "a/x", "a", "B", "\xc3\xa9", "a/"}) {
    index.emplace(p, MetaIndexEntry{p, 1, 1, "m", 2});
  }
  const std::string text = format_meta_index(index);
  std::vector<std::string> paths;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    // Checks the closing line feed and also protects the loop: npos + 1 wraps to 0, so going on
    // would start again from the beginning without end.
    ASSERT_NE(nl, std::string::npos);
    paths.push_back(parse_meta_index_line(std::string_view(text).substr(pos, nl - pos))->path);
    pos = nl + 1;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "a", "a/", "a/x", "b", "\xc3\xa9"}));
  EXPECT_EQ(format_meta_index({}), "");
  EXPECT_EQ(parse_meta_index(text), index);
}

// Saves twice into the same folder, so the second call has to replace an existing file and not
// merely create one.
TEST(MetaIndexFile, SavingReplacesTheFileWholeOrReportsTheSystemsText) {
  namespace fs = std::filesystem;
  const gridlune::testkit::TempDir temp("gridlune-meta-save");
  const fs::path& dir = temp.path();
  MetaIndex index;
  index.emplace("b", MetaIndexEntry{"b", 2, 2, "m2", 2});
  ASSERT_TRUE(save_meta_index(dir, index));
  index.emplace("a", MetaIndexEntry{"a", 1, 1, "m1", 2});
  ASSERT_TRUE(save_meta_index(dir, index));
  EXPECT_EQ(load_meta_index(dir), index);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ibt-meta-index.jsonl"}); // no temporary file left

  // Saving does not create the folder: a missing one is an error carrying the system's message.
  // Loading from the same place gives an empty index instead, as on a first start.
  auto failed = save_meta_index(dir / "missing", index);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
  EXPECT_EQ(load_meta_index(dir / "missing"), MetaIndex{});
  fs::remove_all(dir);
}

// The two locations differ in shape: under the documents folder the store sits in a gridlune
// subfolder, while under the roaming folder ibt-meta follows directly. An empty path means that
// there is no store.
TEST(MetaDir, FallsBackToRoamingThenToNoStore) {
  namespace fs = std::filesystem;
  platform::FixedKnownFolders folders;
  folders.documents_folder = fs::path("/d");
  folders.roaming_folder = fs::path("/r");
  EXPECT_EQ(meta_dir(folders), fs::path("/d") / "gridlune" / "ibt-meta");
  folders.documents_folder.reset();
  EXPECT_EQ(meta_dir(folders), fs::path("/r") / "ibt-meta");
  folders.roaming_folder.reset();
  EXPECT_EQ(meta_dir(folders), fs::path()); // no store rather than one in the working directory
  // The same through the XDG rules: without HOME there is neither folder.
  const platform::XdgKnownFolders no_home([](const std::string&) { return std::nullopt; });
  EXPECT_EQ(meta_dir(no_home), fs::path());
}

} // namespace
} // namespace gridlune::core::ibt

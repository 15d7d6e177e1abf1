/*
 * Exercises the session file on disk: the exact bytes written, what is accepted on reading, and
 * what happens to a file that cannot be used. Such a file is renamed rather than deleted, and the
 * caller simply sees no session. The fixture gives each test its own root and scans the log for
 * registered secrets at the end, so the warnings are checked for leaks too.
 */
#include "gridlune/core/auth/session_store.hpp"

#include <algorithm>

#include "auth_fixture.hpp"

namespace gridlune::core::auth::test {
namespace {

class SessionStore : public SessionTest {};

TEST_F(SessionStore, StoreThenLoadGivesTheSessionBackInTheIndentedForm) {
  const auto s = session(secret("ACCESS-TOKEN-1"), secret("REFRESH-TOKEN-1"));
  // The root does not exist yet, so storing has to create it.
  EXPECT_FALSE(fs::exists(root()));
  store_session(paths_, s);
  EXPECT_EQ(load_session(paths_), s);
  // Pins the full text: key order, two-space indent, unset user fields written as null and no line
  // end after the last brace.
  EXPECT_EQ(slurp(file()), "{\n"
                           "  \"accessToken\": \"ACCESS-TOKEN-1\",\n"
                           "  \"refreshToken\": \"REFRESH-TOKEN-1\",\n"
                           "  \"user\": {\n"
                           "    \"userId\": \"u-7\",\n"
                           "    \"email\": \"driver@example.com\",\n"
                           "    \"nickName\": null,\n"
                           "    \"avatarUrl\": null,\n"
                           "    \"irId\": 4242,\n"
                           "    \"bindStatus\": 1,\n"
                           "    \"bindTime\": null,\n"
                           "    \"memberType\": 2,\n"
                           "    \"memberExpire\": null,\n"
                           "    \"status\": 1,\n"
                           "    \"lastLoginTime\": null,\n"
                           "    \"lastLoginIp\": null\n"
                           "  }\n"
                           "}");
#ifndef _WIN32
  // Readable and writable by the owner alone, since the file holds tokens. The mask leaves only
  // the nine access bits to compare.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  // Only the session file: no temporary file left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"session.json"});
}

TEST_F(SessionStore, AFileWithoutUserLoadsAndIsWrittenBackWithUserNull) {
  // White space after the object is allowed and an unknown member is ignored. Writing the session
  // back drops "extra", as the model has no place for it.
  put(file(), "{\"accessToken\":\"a-1\",\"refreshToken\":\"r-1\",\"extra\":5}\r\n\t ");
  const auto loaded = load_session(paths_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, session("a-1", "r-1", std::nullopt));
  store_session(paths_, *loaded);
  EXPECT_EQ(slurp(file()),
            "{\n  \"accessToken\": \"a-1\",\n  \"refreshToken\": \"r-1\",\n  \"user\": null\n}");
}

struct BadCase {
  const char* name;
  std::string bytes;
  // The default fits every row but NotUtf8, which fails before the content is parsed as a record.
  std::string reason = "内容不是有效的会话记录"; // as the warning gives it
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

// Derives from SessionStore, and so from the fixture with its secret check, and takes the
// parameter through the interface class.
class SessionBadFile : public SessionStore, public ::testing::WithParamInterface<BadCase> {};

TEST_P(SessionBadFile, ReadsAsNoSessionAndIsSetAsideWithTheReasonLogged) {
  // Several rows carry this text inside the broken file. Registering it makes teardown prove that
  // the warning does not quote the content.
  secret("LEAKY-TOKEN-9");
  put(file(), GetParam().bytes);
  // Loading has a side effect here: the unusable file is moved to session.json.bad with its bytes
  // unchanged.
  EXPECT_FALSE(load_session(paths_));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(slurp(root() / "session.json.bad"), GetParam().bytes);
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The match ends before the target path, which lies in a temporary folder and changes from run
  // to run.
  EXPECT_NE(lines[0].find("[WARN][gridlune_pc_lib::core::auth::session] session.json 无法读取（" +
                          GetParam().reason + "），已移至 "),
            std::string::npos)
      << lines[0];

  // Signed out, and the next store or removal leaves the bad file alone.
  EXPECT_FALSE(load_session(paths_));
  store_session(paths_, session("a-2", "r-2"));
  EXPECT_EQ(load_session(paths_), session("a-2", "r-2"));
  remove_session(paths_);
  EXPECT_EQ(slurp(root() / "session.json.bad"), GetParam().bytes);
  // Still the one warning from the first load: the later load, store and removal add no line.
  EXPECT_EQ(log_.lines().size(), 1u);
}

// An empty file counts as bad, unlike a missing one. SecondValue and TrailingText hold a complete
// record, so they fail only because something other than white space follows it.
INSTANTIATE_TEST_SUITE_P(
    Files, SessionBadFile,
    ::testing::Values(BadCase{"Truncated", "{\"accessToken\":\"LEAKY-TOKEN-9\",\"refreshTo"},
                      BadCase{"NotJson", "LEAKY-TOKEN-9"},
                      BadCase{"WrongType",
                              "{\"accessToken\":\"x\",\"refreshToken\":[\"LEAKY-TOKEN-9\"]}"},
                      BadCase{"UserNotAnObject", "{\"accessToken\":\"x\",\"refreshToken\":\"y\","
                                                 "\"user\":\"LEAKY-TOKEN-9\"}"},
                      BadCase{"MissingRefresh", "{\"accessToken\":\"LEAKY-TOKEN-9\"}"},
                      BadCase{"SecondValue", "{\"accessToken\":\"a\",\"refreshToken\":\"b\"} {}"},
                      BadCase{"TrailingText", "{\"accessToken\":\"a\",\"refreshToken\":\"b\"}x"},
                      BadCase{"NotUtf8", "{\"accessToken\":\"\xFF\",\"refreshToken\":\"b\"}",
                              "stream did not contain valid UTF-8"},
                      BadCase{"Empty", ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

// Removal runs with no root, with a file and again after it is gone; none of these may log
// anything.
TEST_F(SessionStore, RemoveDeletesAndIsSilentWithoutAFile) {
  remove_session(paths_);
  store_session(paths_, session("a", "b"));
  remove_session(paths_);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(load_session(paths_));
  remove_session(paths_);
  EXPECT_TRUE(log_.lines().empty());
}

// A default AppPaths has no root. The test works in an empty current folder so that a file written
// to a relative path by mistake would show up there.
TEST_F(SessionStore, WithoutARootNothingIsReadOrWritten) {
  const paths::AppPaths none;
  const testkit::TempDir cwd("gridlune-cwd");
  const fs::path old = fs::current_path();
  fs::current_path(cwd.path());
  store_session(none, session("a", "b"));
  EXPECT_FALSE(load_session(none));
  remove_session(none);
  // Taken before the old folder is restored and checked only afterwards. The current folder
  // belongs to the whole process, so it must be put back before the temporary one is removed and
  // before other tests run.
  const bool empty = fs::is_empty(cwd.path());
  fs::current_path(old);
  EXPECT_TRUE(empty);
}

} // namespace
} // namespace gridlune::core::auth::test

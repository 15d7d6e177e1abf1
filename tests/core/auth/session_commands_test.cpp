/*
 * Checks that the session commands keep three places in step: the session file, the in-memory
 * cache and the credential targets. Saving, clearing and a successful refresh change all three,
 * whereas a plain get only brings the cache in line with the file. The recording targets note each
 * push as text, so one comparison covers number, order and content.
 */
#include "gridlune/core/auth/session_commands.hpp"

#include "auth_fixture.hpp"
#include "gridlune/core/auth/session_store.hpp"
#include "gridlune/testkit/fake_services.hpp"

namespace gridlune::core::auth::test {
namespace {

// Keeps every push, in order, as "picker <id> <token>" / "irm <id> <token>".
struct RecordingTargets final : CredentialTargets {
  std::vector<std::string> pushes;
  void set_picker_credentials(const Credentials& c) override {
    pushes.push_back("picker " + c.user_id + " " + c.access_token);
  }
  void set_irm_credentials(const Credentials& c) override {
    pushes.push_back("irm " + c.user_id + " " + c.access_token);
  }
};

class SessionCommands : public SessionTest {
protected:
  SessionCache cache_;
  RecordingTargets targets_;
};

TEST_F(SessionCommands, SaveStoresFileThenCacheAndPushes) {
  save_session(paths_, cache_, targets_, session("acc-1", "ref-1"));
  EXPECT_EQ(load_session(paths_), session("acc-1", "ref-1"));
  EXPECT_EQ(cache_.get(), session("acc-1", "ref-1"));
  EXPECT_EQ(targets_.pushes, (std::vector<std::string>{"picker u-7 acc-1", "irm u-7 acc-1"}));
}

// The file decides, not the cache: a cached session with no file behind it is thrown away, and one
// found on disk replaces whatever was cached.
TEST_F(SessionCommands, GetFollowsTheFileAndPushesNothing) {
  cache_.set(session("cached", "r"));
  EXPECT_FALSE(get_session(paths_, cache_));
  EXPECT_FALSE(cache_.get()); // no file: the cache empties too
  store_session(paths_, session("on-disk", "r", std::nullopt));
  EXPECT_EQ(get_session(paths_, cache_), session("on-disk", "r", std::nullopt));
  EXPECT_EQ(cache_.get(), session("on-disk", "r", std::nullopt));
  EXPECT_TRUE(targets_.pushes.empty());
}

TEST_F(SessionCommands, ClearEmptiesCacheAndFileAndPushesEmptyCredentials) {
  clear_session(paths_, cache_, targets_); // nothing there: still pushes
  save_session(paths_, cache_, targets_, session("acc", "ref"));
  clear_session(paths_, cache_, targets_);
  EXPECT_FALSE(cache_.get());
  EXPECT_FALSE(fs::exists(file()));
  // "picker  " with two spaces is an empty id and an empty token around the separator. The first
  // pair comes from the clear with nothing stored, the last from the clear after the save.
  EXPECT_EQ(targets_.pushes, (std::vector<std::string>{"picker  ", "irm  ", "picker u-7 acc",
                                                       "irm u-7 acc", "picker  ", "irm  "}));
}

// Only the id is empty when the user is missing; the token is still pushed. With no session at all
// both are empty.
TEST_F(SessionCommands, ASessionWithoutUserPushesAnEmptyUserId) {
  cache_.set(session("tok", "ref", std::nullopt));
  sync_credentials(cache_, targets_);
  EXPECT_EQ(targets_.pushes, (std::vector<std::string>{"picker  tok", "irm  tok"}));
  EXPECT_EQ(credentials_of(std::nullopt), Credentials{});
}

TEST_F(SessionCommands, RefreshPutsTheResultIntoTheCacheOrReportsTheMessage) {
  auto fake = testkit::FakeServices::start();
  ASSERT_TRUE(fake) << fake.error();
  // The refresher learns the server address from bizServer in this file, so it is written before
  // the refresher is made.
  put(root() / "config.json", "{\"bizServer\":\"" + (*fake)->api_base() + "\"}");
  TokenRefresher refresher(paths_);

  // No session: the refresher's message, nothing cached or pushed.
  auto got = refresh_session(refresher, cache_, targets_, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "未登录（本地无会话），无法刷新 token");
  EXPECT_FALSE(cache_.get());
  EXPECT_TRUE(targets_.pushes.empty());

  // Both old tokens are registered as secrets, so the fixture's teardown fails the test if a log
  // line shows one.
  store_session(paths_, session(secret("old-access-token"), secret("old-refresh")));
  got = refresh_session(refresher, cache_, targets_, std::string("old-access-token"));
  ASSERT_TRUE(got) << got.error();
  // The new token is known only now, but teardown scans all captured lines, including those logged
  // during the refresh.
  secret(got->access_token);
  EXPECT_EQ(cache_.get(), *got);
  EXPECT_EQ(load_session(paths_), *got);
  // The stored session belonged to u-7; u-1 shows that the user comes from the server's answer.
  EXPECT_EQ(targets_.pushes, (std::vector<std::string>{"picker u-1 " + got->access_token,
                                                       "irm u-1 " + got->access_token}));
}

} // namespace
} // namespace gridlune::core::auth::test

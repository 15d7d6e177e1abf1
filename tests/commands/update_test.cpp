// The update check's endpoint and its refusals.
#include "gridlune/commands/update.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace gridlune::commands {
namespace {

using test::CommandFixture;

// The double-brace names must come through untouched because fill_endpoint replaces them later;
// only the channel is already written in, in lower case.
TEST(UpdateEndpoint, TemplateKeepsTheUpdatersVariables) {
  EXPECT_EQ(update_endpoint("https://hub.example", records::UpdateChannel::Nightly),
            "https://hub.example/file/pc-client/manifest?target={{target}}&arch={{arch}}"
            "&current_version={{current_version}}&channel=nightly");
  EXPECT_TRUE(
      update_endpoint("https://h", records::UpdateChannel::Stable).ends_with("&channel=stable"));
}

TEST(UpdateEndpoint, Refusals) {
  struct Case {
    const char* fs;
    const char* prefix; // of the error text; nullptr: accepted
  };
  const Case cases[] = {
      {"https://hub.example", nullptr},         {"http://127.0.0.1:8787", nullptr},
      {"http://localhost:8787", nullptr},       {"", "更新清单地址非法: "},
      {"hub.example", "更新清单地址非法: "},    {"ftp://hub.example", "更新清单地址非法: "},
      {"http://hub.example", "更新端点非法: "},
  };
  for (const auto& c : cases) {
    auto r = checked_update_endpoint(c.fs, records::UpdateChannel::Stable);
    if (c.prefix == nullptr) {
      EXPECT_TRUE(r) << c.fs << ": " << r.error();
    } else {
      // ASSERT leaves the test here, since error() may not be read from a result that holds a
      // value.
      ASSERT_FALSE(r) << c.fs;
      EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
      // The endpoint template contains "{{", so finding it in the text would mean the whole URL
      // was copied into the message.
      EXPECT_EQ(r.error().find("{{"), std::string::npos) << "the URL is not quoted: " << r.error();
    }
  }
}

// With an empty fsServer in memory the command answers the parser's refusal.
TEST(CheckUpdate, EmptyServerIsRefusedBeforeAnyRequest) {
  CommandFixture f;
  records::AppConfigPatch patch;
  patch.fs_server = "";
  f.state->app_config->store_settings(patch);
  auto o = f.call("check_update");
  ASSERT_FALSE(o);
  EXPECT_TRUE(o.error().starts_with("更新清单地址非法: ")) << o.error();
}

TEST(UpdateVersions, Order) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numeric parts compare as numbers, so 1.0.10 is above 1.0.9 and beta.2 is below beta.11. A
  // leading v and the build part after + do not count, a pre-release ranks below its release, and
  // a numeric pre-release part ranks below a word.
  const Case cases[] = {
      {"1.0.2", "1.0.1", 1},
      {"1.0.1", "1.0.1", 0},
      {"v1.0.1", "1.0.1", 0},
      {"1.0.10", "1.0.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.0.1-beta", "1.0.1", -1},
      {"1.0.1-alpha", "1.0.1-beta", -1},
      {"1.0.1-beta.2", "1.0.1-beta.11", -1},
      {"1.0.1-1", "1.0.1-alpha", -1},
      {"1.0.1+build.5", "1.0.1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::update::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, and equal versions stay at 0.
    EXPECT_EQ(core::update::compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  // Malformed text gets no order at all: too few or empty parts, a leading zero, or an empty or
  // spaced pre-release.
  for (const char* bad : {"", "1", "1.0", "1.0.x", "01.0.0", "1.0.0-", "1.0.0-be ta", "1..0"})
    EXPECT_FALSE(core::update::compare_versions(bad, "1.0.0")) << bad;
}

TEST(UpdateVersions, ReleaseDates) {
  struct Case {
    const char* text;
    const char* date; // nullptr: no date
  };
  // A space or lower-case t becomes T and z becomes Z, while fraction and offset are kept as
  // given. A time and an offset are both required, and month 13 is refused.
  const Case cases[] = {
      {"2026-12-01T08:30:00Z", "2026-12-01T08:30:00Z"},
      {"2026-12-01 08:30:00.125+08:00", "2026-12-01T08:30:00.125+08:00"},
      {"2026-12-01t08:30:00z", "2026-12-01T08:30:00Z"},
      {"2026-12-01", nullptr},
      {"2026-13-01T08:30:00Z", nullptr},
      {"2026-12-01T08:30:00", nullptr},
      {"yesterday", nullptr},
  };
  for (const Case& c : cases) {
    const auto d = core::update::rfc3339_date(c.text);
    if (c.date == nullptr)
      EXPECT_FALSE(d) << c.text;
    else
      EXPECT_EQ(d, std::optional<std::string>(c.date)) << c.text;
  }
}

TEST(UpdateEndpoint, VariablesAreFilledPerRequest) {
  core::update::UpdaterSettings s;
  s.target = "linux";
  s.arch = "x86_64";
  // The plus must arrive as %2B, because a bare + in a query is commonly read as a space.
  s.current_version = "1.0.1-beta+1";
  EXPECT_EQ(
      core::update::fill_endpoint(update_endpoint("https://h", records::UpdateChannel::Nightly), s),
      "https://h/file/pc-client/manifest?target=linux&arch=x86_64&current_version="
      "1.0.1-beta%2B1&channel=nightly");
}

TEST(UpdateRestart, TheLoginItemsFlagIsDropped) {
  // Only the exact flag is removed; "--autostart=1" stays.
  EXPECT_EQ(restart_args({"--autostart", "--x", "--autostart=1"}),
            (std::vector<std::string>{"--x", "--autostart=1"}));
}

TEST(CheckUpdate, WithoutUpdaterItSaysSo) {
  CommandFixture f;
  records::AppConfigPatch patch;
  // This address passes the endpoint check, so the command gets as far as the updater and fails
  // there instead.
  patch.fs_server = "https://hub.example";
  f.state->app_config->store_settings(patch);
  auto o = f.call("check_update");
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "初始化更新器失败: 更新服务未初始化");
}

} // namespace
} // namespace gridlune::commands

// The update check's endpoint and its refusals.
#include "gridlune/commands/update.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace gridlune::commands {
namespace {

using test::CommandFixture;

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
      ASSERT_FALSE(r) << c.fs;
      EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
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

} // namespace
} // namespace gridlune::commands

// The program itself, started as the user starts it without a desktop: it prints the launch
// address, answers the page's commands over the bridge and ends on the exit command.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gridlune/platform/child_process.hpp"
#include "gridlune/testkit/http_exchange.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::app {
namespace {

using namespace std::chrono_literals;

TEST(ProgramTest, HeadlessProgramAnswersCommandsOverTheBridge) {
  testkit::TempDir home("gridlune-program");
#ifndef _WIN32
  // The program's files go to this test's folder, not the user's.
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
#endif
  auto child =
      platform::ChildProcess::start_piped(GRIDLUNE_PC_PROGRAM, {"--headless", "--port", "0"});
  ASSERT_TRUE(child) << child.error();

  // Log lines may come first; the address is the line of its own.
  const std::string prefix = "http://127.0.0.1:";
  std::string url;
  for (int i = 0; i < 200 && url.empty(); ++i) {
    auto line = child->read_line(60s);
    ASSERT_TRUE(line) << "the program printed no launch address";
    if (line->starts_with(prefix) && line->find("/#gl=") != std::string::npos)
      url = *line;
  }
  const auto colon_end = url.find('/', prefix.size());
  const auto port =
      static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), colon_end - prefix.size())));
  const std::string token = url.substr(url.find("#gl=") + 4);
  ASSERT_EQ(token.size(), 64u) << url;

  const auto invoke = [&](const std::string& body, const std::string& with_token) {
    auto reply = testkit::http_call(port, "POST", "/__gl/invoke",
                                    {{"X-GL-Token", with_token},
                                     {"Origin", "http://127.0.0.1:" + std::to_string(port)},
                                     {"Content-Type", "application/json"}},
                                    body);
    return reply ? std::to_string(reply->status) + " " + reply->body : std::string("no reply");
  };
  EXPECT_EQ(invoke(R"({"cmd":"plugin:app|version"})", token), R"(200 {"ok":"1.0.1"})");
  const std::string options = invoke(R"({"cmd":"get_channel_options"})", token);
  EXPECT_TRUE(options.starts_with(R"(200 {"ok":[{)")) << options;
  EXPECT_EQ(invoke(R"({"cmd":"plugin:app|version"})", std::string(64, '0')), "403 ");

  // The page itself is served too.
  auto page = testkit::http_call(port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  EXPECT_EQ(invoke(R"({"cmd":"plugin:process|exit","args":{"code":0}})", token),
            R"(200 {"ok":null})");
  EXPECT_EQ(child->wait_for(60s), 0);
}

} // namespace
} // namespace gridlune::app

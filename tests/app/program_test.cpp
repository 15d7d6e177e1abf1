// The program itself, started as the user starts it without a desktop: it prints the launch
// address, answers the page's commands over the bridge and ends on the exit command.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "gridlune/platform/child_process.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/testkit/http_exchange.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::app {
namespace {

using namespace std::chrono_literals;

// The launch address a headless program prints, read from its output (log lines may come
// first): its port and the main window's token.
struct LaunchAddress {
  std::uint16_t port = 0;
  std::string token;
};

std::optional<LaunchAddress> read_launch_address(platform::ChildProcess& child) {
  const std::string prefix = "http://127.0.0.1:";
  for (int i = 0; i < 200; ++i) {
    auto line = child.read_line(60s);
    if (!line)
      return std::nullopt;
    const auto hash = line->find("/#gl=");
    if (!line->starts_with(prefix) || hash == std::string::npos)
      continue;
    LaunchAddress address;
    address.port =
        static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size(), hash - prefix.size())));
    address.token = line->substr(hash + 5);
    return address;
  }
  return std::nullopt;
}

// One command as the page sends it: "<status> <body>", or "no reply".
std::string invoke_command(const LaunchAddress& at, const std::string& body) {
  auto reply = testkit::http_call(at.port, "POST", "/__gl/invoke",
                                  {{"X-GL-Token", at.token},
                                   {"Origin", "http://127.0.0.1:" + std::to_string(at.port)},
                                   {"Content-Type", "application/json"}},
                                  body);
  return reply ? std::to_string(reply->status) + " " + reply->body : std::string("no reply");
}

// The same, waiting for an answer the program gave as pending (a slow command): it comes as a
// line of the window's event stream, {"reply":ID, "ok"|"err": ...}, answered as "200 <line>".
std::string invoke_and_wait(const LaunchAddress& at, const std::string& body) {
  const std::string answer = invoke_command(at, body);
  const std::string pending = R"(200 {"pending":")";
  if (!answer.starts_with(pending))
    return answer;
  const std::string id =
      answer.substr(pending.size(), answer.find('"', pending.size()) - pending.size());
  const std::string wanted = R"({"reply":")" + id + "\"";
  std::string stream, line;
  testkit::http_call(
      at.port, "GET", "/__gl/events", {{"X-GL-Token", at.token}}, {}, [&](std::string_view piece) {
        stream.append(piece);
        for (auto end = stream.find('\n'); end != std::string::npos; end = stream.find('\n')) {
          std::string next = stream.substr(0, end);
          stream.erase(0, end + 1);
          if (next.starts_with(wanted)) {
            line = std::move(next);
            return false;
          }
        }
        return true;
      });
  return line.empty() ? answer + " (its answer never came)" : "200 " + line;
}

// The program's files go to `home`, not the user's, and the services it may call are set to
// addresses on this computer (nothing listens there: these tests call no service).
void use_home(const testkit::TempDir& home) {
#ifndef _WIN32
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  const auto root = home.path() / "Documents" / "gridlune";
  std::filesystem::create_directories(root);
  std::ofstream(root / "config.json")
      << R"({"bizServer": "http://localhost:8080", "fsServer": "http://localhost:8787"})";
#else
  (void)home;
#endif
}

TEST(ProgramTest, HeadlessProgramAnswersCommandsOverTheBridge) {
  testkit::TempDir home("gridlune-program");
  use_home(home);
  auto child =
      platform::ChildProcess::start_piped(GRIDLUNE_PC_PROGRAM, {"--headless", "--port", "0"});
  ASSERT_TRUE(child) << child.error();

  const auto at = read_launch_address(*child);
  ASSERT_TRUE(at) << "the program printed no launch address";
  ASSERT_EQ(at->token.size(), 64u);
  const std::uint16_t port = at->port;
  const std::string& token = at->token;
  const auto invoke = [&](const std::string& body, const std::string& with_token) {
    return invoke_command({port, with_token}, body);
  };
  EXPECT_EQ(invoke(R"({"cmd":"plugin:app|version"})", token), R"(200 {"ok":"1.0.1"})");
  // A busy machine may answer it as pending: its answer then comes on the event stream.
  const std::string options = invoke_and_wait(*at, R"({"cmd":"get_channel_options"})");
  EXPECT_TRUE(options.starts_with(R"(200 {"ok":[{)") ||
              options.find(R"(,"ok":[{)") != std::string::npos)
      << options;
  EXPECT_EQ(invoke(R"({"cmd":"plugin:app|version"})", std::string(64, '0')), "403 ");

  // The page itself is served too.
  auto page = testkit::http_call(port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  // Nothing asked for a host off this computer (the test build would have refused it).
  auto outside =
      testkit::http_call(port, "GET", "/__gl/test/outside-requests", {{"X-GL-Token", token}});
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 200);
  EXPECT_EQ(outside->body, "[]");

  EXPECT_EQ(invoke(R"({"cmd":"plugin:process|exit","args":{"code":0}})", token),
            R"(200 {"ok":null})");
  EXPECT_EQ(child->wait_for(60s), 0);
}

// A page that calls the moment the address is printed finds the commands there: the call waits
// for the setup step rather than being answered "Command get_config not found". Many starts, a
// few at a time, each calling at once.
TEST(ProgramTest, CallsSentAsSoonAsTheAddressIsPrintedFindTheCommands) {
#ifdef _WIN32
  // One application folder for every start here: one program at a time.
  constexpr int kStarts = 6, kAtOnce = 1;
#else
  constexpr int kStarts = 60, kAtOnce = 10;
#endif
  std::vector<std::string> answers;
  for (int first = 0; first < kStarts; first += kAtOnce) {
    std::vector<std::unique_ptr<testkit::TempDir>> homes;
    std::vector<platform::ChildProcess> children;
    for (int i = 0; i < kAtOnce; ++i) {
      homes.push_back(std::make_unique<testkit::TempDir>("gridlune-startup"));
      use_home(*homes.back());
      auto child =
          platform::ChildProcess::start_piped(GRIDLUNE_PC_PROGRAM, {"--headless", "--port", "0"});
      ASSERT_TRUE(child) << child.error();
      children.push_back(std::move(*child));
    }
    std::vector<std::string> batch(children.size());
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < children.size(); ++i) {
      callers.emplace_back([&, i] {
        const auto at = read_launch_address(children[i]);
        batch[i] = at ? invoke_and_wait(*at, R"({"cmd":"get_config"})") : "no launch address";
      });
    }
    for (auto& caller : callers)
      caller.join();
    for (auto& child : children)
      child.kill();
    answers.insert(answers.end(), batch.begin(), batch.end());
  }
  for (const std::string& answer : answers) {
    EXPECT_EQ(answer.find("not found"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("ok":{"uploadTelemetry")"), std::string::npos) << answer;
  }
}

// One program per application folder: a later start by the same user asks the running program
// for its launch address (--headless) or to show its window (which a program without a window
// answers with the address), prints what it got and ends with 0, never running beside it.
TEST(ProgramTest, ALaterStartHandsOverToTheRunningProgram) {
  testkit::TempDir home("gridlune-instance");
#ifndef _WIN32
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
#endif
  auto first =
      platform::ChildProcess::start_piped(GRIDLUNE_PC_PROGRAM, {"--headless", "--port", "0"});
  ASSERT_TRUE(first) << first.error();
  const auto at = read_launch_address(*first);
  ASSERT_TRUE(at);
  const std::string address = "http://127.0.0.1:" + std::to_string(at->port) + "/#gl=" + at->token;

  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"--headless"}}, {{}}, {{"--headless", "--port", "0"}}, {{"--autostartX"}}};
  for (const Case& c : cases) {
    auto later = platform::ChildProcess::start_piped(GRIDLUNE_PC_PROGRAM, c.args);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->read_line(60s), address) << c.args.size();
    EXPECT_EQ(later->read_line(60s), std::nullopt) << "nothing else";
    EXPECT_EQ(later->wait_for(60s), 0);
  }
  // The first program still answers its page.
  EXPECT_EQ(invoke_command(*at, R"({"cmd":"plugin:app|version"})"), R"(200 {"ok":"1.0.1"})");

#ifndef _WIN32
  // The channel's token opens that one endpoint only, and only its owner can read it.
  const auto channel_path = home.path() / "Documents" / "gridlune" / "instance.json";
  auto channel = platform::read_whole_file(channel_path);
  ASSERT_TRUE(channel) << channel.error();
  const std::string text(channel->begin(), channel->end());
  const auto token_at = text.find(R"("token":")");
  ASSERT_NE(token_at, std::string::npos) << text;
  const LaunchAddress instance{at->port, text.substr(token_at + 9, 64)};
  const std::string get_config = invoke_command(instance, R"({"cmd":"get_config"})");
  EXPECT_FALSE(get_config.starts_with(R"(200 {"ok")")) << get_config;
  const auto ask = [&](const std::string& token) {
    auto reply = testkit::http_call(at->port, "POST", "/__gl/instance", {{"X-GL-Token", token}},
                                    R"({"action":"address"})");
    return reply ? std::to_string(reply->status) + " " + reply->body : std::string("no reply");
  };
  EXPECT_EQ(ask(instance.token), "200 {\"address\":\"" + address + "\"}");
  EXPECT_TRUE(ask(at->token).starts_with("404")) << ask(at->token);
  EXPECT_TRUE(ask(std::string(64, '0')).starts_with("403")) << ask(std::string(64, '0'));
  struct ::stat st {};
  ASSERT_EQ(::stat(channel_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  EXPECT_EQ(invoke_command(*at, R"({"cmd":"plugin:process|exit","args":{"code":0}})"),
            R"(200 {"ok":null})");
  EXPECT_EQ(first->wait_for(60s), 0);
#ifndef _WIN32
  EXPECT_FALSE(std::filesystem::exists(channel_path)) << "the channel goes with its program";
#endif
}

} // namespace
} // namespace gridlune::app

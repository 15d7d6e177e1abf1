#include "gridlune/app/restart.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gridlune/platform/child_process.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::app {
namespace {

TEST(Restart, DropsOnlyTheExactAutostartFlag) {
  const std::vector<std::string> args{"--autostart",   "--port",      "1234",
                                      "--autostart=1", "--AUTOSTART", "--autostart"};
  EXPECT_EQ(restart_arguments(args),
            (std::vector<std::string>{"--port", "1234", "--autostart=1", "--AUTOSTART"}));
}

// An update renames a new file over the executable; the running image is then the deleted old
// file, and a restart must start the new one.
TEST(Restart, StartsTheExecutableNowOnDiskWithoutAutostart) {
  testkit::TempDir dir("gridlune-app-restart");
  const auto program = dir / "gridlune-probe";
  std::filesystem::copy_file(GRIDLUNE_APP_RESTART_PROBE, program);
  const auto out = dir / "second-run";
  auto child = platform::ChildProcess::start(program, {out.string()});
  ASSERT_TRUE(child) << child.error();
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  std::ifstream in(out);
  std::string image;
  int extra_args = -1;
  std::getline(in, image);
  in >> extra_args;
  EXPECT_EQ(image, std::filesystem::canonical(program).string());
  EXPECT_EQ(extra_args, 0);
}

} // namespace
} // namespace gridlune::app

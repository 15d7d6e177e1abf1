#include "gridlune/app/restart.hpp"

#include <gtest/gtest.h>

namespace gridlune::app {
namespace {

TEST(Restart, DropsOnlyTheExactAutostartFlag) {
  const std::vector<std::string> args{"--autostart",   "--port",      "1234",
                                      "--autostart=1", "--AUTOSTART", "--autostart"};
  EXPECT_EQ(restart_arguments(args),
            (std::vector<std::string>{"--port", "1234", "--autostart=1", "--AUTOSTART"}));
}

} // namespace
} // namespace gridlune::app

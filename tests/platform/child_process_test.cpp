/*
 * Starts a small child program with piped input and output and checks argument passing, timed line
 * reads, end of output, exit codes and killing.
 */
#include "gridlune/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gridlune::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, ArgumentsOutputAndExitCode) {
  // The space, the quote and the final backslash must survive command-line quoting. The first
  // argument is also the exit code.
  auto child = ChildProcess::start_piped(GRIDLUNE_CHILD_ECHO, {"7", "two words", "quo\"te\\"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->read_line(10s), "arg:7");
  EXPECT_EQ(child->read_line(10s), "arg:two words");
  EXPECT_EQ(child->read_line(10s), "arg:quo\"te\\");
  EXPECT_EQ(child->read_line(50ms), std::nullopt); // nothing more until it is fed
  child->close_input();
  EXPECT_EQ(child->read_line(10s), std::nullopt); // end of output
  EXPECT_EQ(child->wait_for(10s), 7);
}

TEST(ChildProcess, AKilledChildEndsAndAMissingProgramIsAnError) {
  auto child = ChildProcess::start_piped(GRIDLUNE_CHILD_ECHO, {"0"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->read_line(10s), "arg:0");
  // The child still waits for input, so the wait runs out and shows it alive before the kill.
  EXPECT_EQ(child->wait_for(20ms), std::nullopt);
  child->kill();
  const auto code = child->wait_for(10s);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_FALSE(ChildProcess::start_piped("/nonexistent/program", {}));
}

} // namespace
} // namespace gridlune::platform

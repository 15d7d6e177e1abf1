#include "gridlune/platform/os_error.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace gridlune::platform {
namespace {

TEST(OsError, MessageThenNumber) {
  const std::string text = os_error_text(2);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(.+ \(os error 2\))"))) << text;
}

}  // namespace
}  // namespace gridlune::platform

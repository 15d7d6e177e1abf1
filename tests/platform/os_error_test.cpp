/*
 * Checks the text made from system error numbers and from standard error codes: a message followed
 * by the number in brackets, on one line.
 */
#include "gridlune/platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <system_error>

namespace gridlune::platform {
namespace {

TEST(OsError, MessageThenNumber) {
  const std::string text = os_error_text(2);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(.+ \(os error 2\))"))) << text;
}

TEST(OsErrorText, SystemMessageOnOneLine) {
  // The last code is 2147483632, far above the usual error numbers; it must still give some text
  // before the suffix.
  for (const int code : {2, 5, 0x7FFFFFF0}) {
    const std::string text = os_error_text(code);
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(code) + ")")) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    // Strictly longer than the suffix, so an empty message fails.
    EXPECT_GT(text.size(), (" (os error " + std::to_string(code) + ")").size()) << text;
  }
}

TEST(OsErrorText, StandardLibraryErrorsReadAsTheSystemsOwn) {
  // "No such file" is number 2 under both systems' numbering.
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            os_error_text(2));
#ifdef _WIN32
  EXPECT_EQ(os_error_text(std::error_code(5, std::system_category())), os_error_text(5));
  // This code belongs to the generic category and has its own numbering, so it must be translated
  // to the system's 5 before the texts can match.
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), os_error_text(5));
#else
  EXPECT_EQ(os_error_text(std::error_code(EACCES, std::system_category())), os_error_text(EACCES));
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::not_a_directory)),
            os_error_text(ENOTDIR));
#endif
}

} // namespace
} // namespace gridlune::platform

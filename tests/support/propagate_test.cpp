/*
 * Tests the macros that hand a callee's failure to the caller, using small functions that return
 * std::expected. parse_pair and check_pair chain them over text errors, and fail_with and pass_on
 * do the same with an error that can only be moved. The last test puts them in a lambda and in an
 * unbraced if.
 */
#include "gridlune/support/propagate.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace {

std::expected<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9')
    return std::unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

// Two digits as a number: each digit's failure is the caller's, unchanged.
std::expected<int, std::string> parse_pair(const char* s) {
  // On success `tens` is a handle to be dereferenced; on failure the function returns here and the
  // second character is never read.
  GL_TRY_RETURN(tens, parse_digit(s[0]));
  GL_TRY_RETURN(ones, parse_digit(s[1]));
  return *tens * 10 + *ones;
}

// The counter is raised on both sides of the check, so it shows how far the function ran: 1 after
// a failure, 2 after a success.
std::expected<void, std::string> check_pair(const char* s, int* calls) {
  ++*calls;
  GL_RETURN_IF_ERROR(parse_pair(s));
  ++*calls;
  return {};
}

// An error that can only be moved reaches the caller as the very object the callee made.
using Owned = std::unique_ptr<int>;
// Ownership of `p` passes to the error, so the caller must not delete it.
std::expected<int, Owned> fail_with(int* p) {
  return std::unexpected(Owned(p));
}
std::expected<long, Owned> pass_on(int* p) {
  GL_TRY_RETURN(value, fail_with(p));
  return *value;
}

TEST(Propagate, PassesTheValueOrTheErrorUnchanged) {
  struct Case {
    const char* text;
    std::expected<int, std::string> want;
  };
  const Case cases[] = {
      {"42", 42},
      {"x2", std::unexpected(std::string("not a digit: x"))},
      {"4y", std::unexpected(std::string("not a digit: y"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_pair(c.text), c.want) << c.text;
    int calls = 0;
    const auto checked = check_pair(c.text, &calls);
    EXPECT_EQ(checked.has_value(), c.want.has_value()) << c.text;
    if (!checked) {
      EXPECT_EQ(checked.error(), c.want.error()) << c.text;
    }
    EXPECT_EQ(calls, c.want ? 2 : 1) << c.text; // a failure ends the function at once
  }
}

TEST(Propagate, MovesAnErrorThatCannotBeCopied) {
  int* made = new int(7);
  auto r = pass_on(made);
  ASSERT_FALSE(r);
  // The same address shows that the pointer was moved through both functions; `r` now frees it.
  EXPECT_EQ(r.error().get(), made);
}

TEST(Propagate, WorksInsideALambdaAndAnIfWithoutBraces) {
  const auto first_digit = [](const char* s, bool check) -> std::expected<int, std::string> {
    // The macro must act as a single statement here, or the `else` would not attach to this `if`.
    if (check)
      GL_RETURN_IF_ERROR(parse_digit(s[1]));
    else
      return 0;
    GL_TRY_RETURN(d, parse_digit(s[0]));
    return *d;
  };
  EXPECT_EQ(first_digit("3a", true), std::unexpected(std::string("not a digit: a")));
  // The result is 0 and not 3 because the else branch returns before any digit is read.
  EXPECT_EQ(first_digit("3a", false), 0);
  EXPECT_EQ(first_digit("35", true), 3);
}

} // namespace

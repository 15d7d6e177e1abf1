#pragma once
// Passing a failure up unchanged, for functions that return std::expected.
//
// A call whose error the caller returns as is (no context added, no other error type made)
// is written with one of these; a failure that gains context or is converted keeps its own
// `if`. The error is moved into the caller's std::unexpected, so its value (an error text,
// an OS call error) reaches the caller exactly as the callee made it.
//
//   GL_TRY_RETURN(file, platform::ReadFile::open(path)); // `file` is the std::expected
//   GL_RETURN_IF_ERROR(file->read_exact_at(0, header)); // only the failure matters
//
// (Macros, because only a macro can return from its caller; plain statements, since statement
// expressions are not standard C++.)

#include <expected>
#include <utility>

// `auto var = (expr);`, and when it holds an error the enclosing function returns that error.
// `var` stays the std::expected: the value is *var (var-> for its members). (`var` is the name
// being declared, so it cannot be put in parentheses.)
// NOLINTBEGIN(bugprone-macro-parentheses)
#define GL_TRY_RETURN(var, expr)                                                                   \
  auto var = (expr);                                                                               \
  if (!var)                                                                                        \
  return std::unexpected(std::move(var).error())
// NOLINTEND(bugprone-macro-parentheses)

// Evaluates `expr` (a std::expected) and, when it holds an error, the enclosing function returns
// that error; a value it holds is dropped.
#define GL_RETURN_IF_ERROR(expr)                                                                   \
  do {                                                                                             \
    if (auto gl_result_ = (expr); !gl_result_)                                                     \
      return std::unexpected(std::move(gl_result_).error());                                       \
  } while (false)

#pragma once
// The error of a JSON reader: the message and, for the text reader, where it happened.

#include <cstddef>
#include <string>

namespace gridlune::records {

struct Error {
  std::string message;
  // Line from 1 and column in bytes (0 before the first byte of a line); both 0 for errors of
  // the value reader, which have no position.
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const noexcept { return line != 0; }
  // "<message> at line L column C", or the bare message when there is no position.
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

} // namespace gridlune::records

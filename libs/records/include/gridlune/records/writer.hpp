#pragma once
// The JSON writer: the compact layout (no whitespace at all) and the indented layout (two
// spaces per level, "key": value, no line feed after the outermost brace).
//
// Containers are opened and closed explicitly; commas, line feeds and indentation are the
// writer's business. Writing never throws; the one fault a record can have (a file path with no
// UTF-8 form) is recorded with fail() and reported by the record's to_json.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/records/value.hpp"

namespace gridlune::records {

enum class Layout : std::uint8_t { Compact, Indented };

class Writer {
public:
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the innermost open object.
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void number(std::uint64_t u);
  void number(std::int64_t i);
  void number(double f); // the float form; null when not finite
  void string(std::string_view s);
  void value(const Value& v);
  // An array of the bytes as numbers 0 to 255.
  void byte_array(std::span<const std::uint8_t> bytes);

  // Records the writer's first failure; the text written so far is then worthless.
  void fail(std::string message);
  bool failed() const noexcept { return !error_.empty(); }
  const std::string& error() const noexcept { return error_; }

  // Room for `bytes` of text, to spare the reallocations of a large text.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const noexcept { return out_; }
  std::string take() { return std::move(out_); }

private:
  void before_value();
  // The comma and line break before the next element or member of the innermost container.
  void next_item();
  void newline_indent(std::size_t level);
  // A container's opening and closing bracket, with the commas and indentation around them.
  void open(char bracket, bool object);
  void close(char bracket);

  struct Frame {
    bool object;
    bool empty;
  };
  Layout layout_;
  bool after_key_ = false;
  std::vector<Frame> stack_;
  std::string out_;
  std::string error_;
};

// Appends `s` as a JSON string: quotes, \" \\ \b \t \n \f \r, \u00xx for the other control
// characters, everything else as UTF-8 bytes. Bytes that are not valid UTF-8 are written as
// U+FFFD, so the output is always text our reader accepts.
void append_escaped(std::string& out, std::string_view s);

// The compact text of a parsed value.
std::string to_compact(const Value& v);

} // namespace gridlune::records

#pragma once
// The text reader's cursor: whitespace, the syntax of every JSON value, the error texts and the
// line/column of the first fault. The record codecs (codec.hpp) drive it; most code only needs
// from_json<T>() from there, or parse_value() below.
//
// Positions: a syntax fault points at the offending byte (included in the column); a fault of
// kind, value, variant, duplicate or missing key or array length points at the end of what was
// read, i.e. after the last byte of the offending token (or just before an array or object of
// the wrong kind, which is not read).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "gridlune/records/error.hpp"
#include "gridlune/records/value.hpp"

namespace gridlune::records {

// The deepest nesting of arrays and objects the text reader accepts, the outermost counting.
inline constexpr int kMaxDepth = 127;

class TextReader {
public:
  explicit TextReader(std::string_view text) noexcept : text_(text) {}

  // Skips whitespace (space, tab, LF, CR) and returns the next byte, or -1 at the end.
  int peek();
  void bump() noexcept { ++pos_; }
  std::size_t offset() const noexcept { return pos_; }

  // --- errors (each returns false so that callers can `return r.xxx(...)`) ---
  bool fail_at_next(std::string_view message); // syntax fault at the next byte
  bool fail_here(std::string message);         // fault after what was consumed
  bool failed() const noexcept { return failed_; }
  const Error& error() const noexcept { return error_; }
  Error take_error() { return std::move(error_); }

  // "invalid type: <what is next>, expected <expected>": reads the scalar found there to name
  // it (an array or object is named without being read). Always returns false.
  bool invalid_type(std::string_view expected);

  // --- scalars (each skips whitespace first and fails with the texts of the table) ---
  bool read_bool(bool& out);
  bool read_string(std::string& out, std::string_view expected);
  // Reads a string and leaves a view of its unescaped bytes in `out` (valid until the next
  // string is read).
  bool read_string_view(std::string_view& out, std::string_view expected);
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                   std::string_view expected);
  // Any number; null reads as NaN (the writer's form of a float that is not finite).
  bool read_float(double& out);
  // True in `was_null` when the next value is the literal null, which is then consumed.
  bool read_null(bool& was_null);
  bool read_value(Value& out);
  bool skip_value();
  // An enumeration's text or its one-key object form {"text": null}; `index` is the position
  // of the text in `variants`.
  bool read_variant(std::size_t& index, std::span<const std::string_view> variants);

  // --- containers ---
  // Consumes "[" or "{" after the depth check.
  bool enter();
  void leave() noexcept { --depth_; }
  enum class Step : std::uint8_t { Item, End, Fail };
  // Before each element: Item when one follows, End when "]" is next (not consumed).
  Step next_element(bool& first);
  // After the last wanted element: "]" (consumed) or the fault of what stands there.
  bool end_array();
  // Before each member: Item with the unescaped key in `key` (valid until the next string is
  // read), End when "}" is next (not consumed).
  Step next_key(bool& first, std::string_view& key);
  bool colon();
  bool end_object();
  // The elements of an array after enter(), up to "]" (not consumed): `item()` reads each one.
  // False at the first fault, of the syntax or of `item`.
  template <class F> bool elements(F&& item) {
    bool first = true;
    for (;;) {
      const Step step = next_element(first);
      if (step != Step::Item)
        return step == Step::End;
      if (!item())
        return false;
    }
  }
  // The members of an object after enter(), up to "}" (not consumed): `member(key)` reads the
  // colon and the value of each. False at the first fault, of the syntax or of `member`.
  template <class F> bool members(F&& member) {
    bool first = true;
    for (;;) {
      std::string_view key;
      const Step step = next_key(first, key);
      if (step != Step::Item)
        return step == Step::End;
      if (!member(key))
        return false;
    }
  }
  // After the whole value: only whitespace may follow.
  bool finish();

private:
  struct Number {
    enum Kind : std::uint8_t { Unsigned, Negative, Float } kind;
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  bool scan_number(Number& n);
  bool scan_string(std::string_view& out); // after the opening quote
  bool scan_escape();
  bool scan_hex4(std::uint16_t& out);
  bool ident(std::string_view rest);
  bool value_at_depth(Value* out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  Error error_;
  std::string scratch_;
};

// Parses a whole text as a value (whitespace only after it); errors carry their position.
std::expected<Value, Error> parse_value(std::string_view text);

// Phrases of the typed errors.
std::string integer_phrase(std::uint64_t u);
std::string integer_phrase(std::int64_t i);
std::string float_phrase(double f);
std::string string_phrase(std::string_view s);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string variant_list_phrase(std::span<const std::string_view> variants);

} // namespace gridlune::records

/*
 * Reads JSON in one pass over a cursor, checking the grammar as it goes, so that a record can be
 * filled without building a tree first. A caller opens a container with enter(), asks for elements
 * or keys until End, then calls leave() and the matching end function. Methods return false on
 * failure, and the first failure is kept with its position. Strings come back as views, either
 * into the text or into one scratch buffer that the next escaped string overwrites.
 */
#include "gridlune/records/text_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "gridlune/records/float_form.hpp"
#include "gridlune/support/percent_decoding.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::records {
namespace {

constexpr bool is_digit(int c) noexcept {
  return c >= '0' && c <= '9';
}
constexpr bool is_ws(int c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes a string scan stops at: control characters, quote, backslash, non-ASCII.
constexpr auto kStringStop = [] {
  // Plain text costs one table lookup a byte. Non-ASCII bytes are marked so that scan_string stops
  // to check their UTF-8 form.
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  for (int c = 0x80; c < 0x100; ++c)
    t[c] = true;
  return t;
}();

// Whether a number text that from_chars found out of range is too large (rather than too
// small): the sign of its decimal exponent decides.
bool too_large(std::string_view num) {
  std::size_t i = 0;
  if (i < num.size() && num[i] == '-')
    ++i;
  // e10 is the power of ten when the number is written as 0.ddd with a nonzero first digit: 3 for
  // 123.4 and -2 for 0.001.
  std::int64_t e10 = 0;
  bool seen_nonzero = false;
  for (; i < num.size() && is_digit(num[i]); ++i) {
    if (num[i] != '0')
      seen_nonzero = true;
    if (seen_nonzero)
      ++e10;
  }
  if (i < num.size() && num[i] == '.') {
    for (++i; i < num.size() && is_digit(num[i]); ++i) {
      if (seen_nonzero)
        continue;
      if (num[i] != '0')
        seen_nonzero = true;
      else
        --e10;
    }
  }
  std::int64_t exp = 0;
  bool neg = false;
  if (i < num.size() && (num[i] == 'e' || num[i] == 'E')) {
    ++i;
    if (i < num.size() && (num[i] == '+' || num[i] == '-'))
      neg = num[i++] == '-';
    // The cap keeps a very long exponent from overflowing the integer; at a billion its sign has
    // long settled the answer for ordinary digits.
    for (; i < num.size() && is_digit(num[i]); ++i)
      exp = std::min<std::int64_t>(exp * 10 + (num[i] - '0'), 1'000'000'000);
  }
  // 1e400 gives 1 + 400, which is too large; 1e-400 gives 1 - 400, which is too small.
  return e10 + (neg ? -exp : exp) > 0;
}

} // namespace

std::string Error::text() const {
  if (!has_position())
    return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------------------------------------
// Phrases

std::string integer_phrase(std::uint64_t u) {
  return "integer `" + std::to_string(u) + "`";
}
std::string integer_phrase(std::int64_t i) {
  return "integer `" + std::to_string(i) + "`";
}
std::string float_phrase(double f) {
  return "floating point `" + float_form(f) + "`";
}

std::string string_phrase(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    if (c == 0xC2 && i + 1 < s.size()) { // C1 controls U+0080..U+009F
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      if (c1 >= 0x80 && c1 <= 0x9F) {
        cp = c1;
        ++i;
      } else {
        out += static_cast<char>(c);
        continue;
      }
    }
    switch (cp) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        out += "\\u{";
        if (cp >= 0x10)
          out += kHex[cp >> 4];
        out += kHex[cp & 0xF];
        out += '}';
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
  return out;
}

std::string variant_list_phrase(std::span<const std::string_view> variants) {
  auto q = [](std::string_view v) { return "`" + std::string(v) + "`"; };
  // Two names read "`a` or `b`", three read "one of `a`, `b`, `c`".
  switch (variants.size()) {
  case 0:
    return "there are no variants";
  case 1:
    return q(variants[0]);
  case 2:
    return q(variants[0]) + " or " + q(variants[1]);
  default: {
    std::string out = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i)
        out += ", ";
      out += q(variants[i]);
    }
    return out;
  }
  }
}

// ---------------------------------------------------------------------------------------------
// Cursor and errors

int TextReader::peek() {
  // White space is consumed for good, but the byte returned is not. The cast to unsigned keeps
  // byte 0xFF apart from the -1 that marks the end.
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_])))
    ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

namespace {
Error positioned(std::string_view text, std::size_t index, std::string message) {
  Error e{std::move(message), 1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  e.column = index - line_start;
  return e;
}
} // namespace

// For a fault in the byte under the cursor, which is not consumed yet: the + 1 counts it in. In
// "[1 x]" the cursor stands at index 3 on the x, and column 4 is reported. At the end of the text
// the position stays at the end.
bool TextReader::fail_at_next(std::string_view message) {
  // Later failures do not replace the first one, which is nearest to the cause.
  if (!failed_) {
    failed_ = true;
    error_ = positioned(text_, std::min(pos_ + 1, text_.size()), std::string(message));
  }
  return false;
}

// For a fault in what was just consumed, so the cursor itself is the position.
bool TextReader::fail_here(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = positioned(text_, std::min(pos_, text_.size()), std::move(message));
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Scalars

bool TextReader::ident(std::string_view rest) {
  // The caller has consumed the first letter. What comes after the word is not looked at here: in
  // "nullx" the x is left for the next read to refuse.
  for (const char want : rest) {
    if (pos_ == text_.size())
      return fail_here("EOF while parsing a value");
    // The cursor moves even on a mismatch, so the reported column is that of the wrong byte.
    if (text_[pos_++] != want)
      return fail_here("expected ident");
  }
  return true;
}

// The cursor must stand on a minus or a digit, as the first access has no bounds check. The scan
// checks the JSON grammar and adds up the integer part in `sig`; a text with a fraction, an
// exponent or too many digits goes to from_chars instead.
bool TextReader::scan_number(Number& n) {
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
  bool negative = false;
  if (at(pos_) == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ == size)
    return fail_here("EOF while parsing a value");
  const int first = at(pos_++);
  std::uint64_t sig = 0;
  bool overflow = false;
  // A zero may not be followed by another digit, so 01 is refused while 0 and 0.5 pass.
  if (first == '0') {
    if (pos_ < size && is_digit(at(pos_)))
      return fail_at_next("invalid number");
  } else if (is_digit(first)) {
    sig = static_cast<std::uint64_t>(first - '0');
    while (pos_ < size && is_digit(at(pos_))) {
      const auto d = static_cast<std::uint64_t>(at(pos_) - '0');
      if (!overflow) {
        // Tested before multiplying, since the product could wrap. With sig 1844674407370955161 a
        // next digit of 5 still fits and gives the 64-bit maximum; a 6 overflows.
        if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
          overflow = true;
        else
          sig = sig * 10 + d;
      }
      // After an overflow the digits are still consumed, because the float conversion below needs
      // the whole number text.
      ++pos_;
    }
  } else {
    return fail_here("invalid number");
  }
  // An integer too long for 64 bits is not an error: 18446744073709551616 reads as a float.
  bool is_float = overflow;
  if (pos_ < size && at(pos_) == '.') {
    ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < size && is_digit(at(pos_)))
      ++pos_;
    // At least one digit must follow the point, so "1." is refused, with the end-of-text message
    // if nothing follows.
    if (pos_ == digits)
      return fail_at_next(pos_ < size ? "invalid number" : "EOF while parsing a value");
    is_float = true;
  }
  if (pos_ < size && (at(pos_) == 'e' || at(pos_) == 'E')) {
    ++pos_;
    if (pos_ < size && (at(pos_) == '+' || at(pos_) == '-'))
      ++pos_;
    if (pos_ == size)
      return fail_here("EOF while parsing a value");
    // The byte is consumed before the verdict, so the column counts the offending byte, as in
    // "1ex".
    if (!is_digit(at(pos_++)))
      return fail_here("invalid number");
    while (pos_ < size && is_digit(at(pos_)))
      ++pos_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      n.kind = Number::Unsigned;
      n.u = sig;
      return true;
    }
    // "-0" and integers below the 64-bit range read as floats.
    if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Negative;
      // The lowest 64-bit integer has no positive counterpart, so casting and negating it would
      // overflow; it is given directly.
      n.i = sig == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(sig);
      return true;
    }
    n.kind = Number::Float;
    // Negating after the conversion lets "-0" become -0.0; an integer zero could not hold the
    // sign.
    n.f = -static_cast<double>(sig);
    if (!overflow)
      return true;
  }
  // The text has already passed the JSON grammar, so from_chars cannot meet forms such as "inf" or
  // stop early.
  const std::string_view num = text_.substr(start, pos_ - start);
  double f = 0;
  const auto res = std::from_chars(num.data(), num.data() + num.size(), f);
  // from_chars reports this for both extremes and leaves `f` alone. 1e400 is an error, while
  // 1e-400 becomes zero with the sign of the text.
  if (res.ec == std::errc::result_out_of_range) {
    if (too_large(num))
      return fail_here("number out of range");
    f = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc{} || !std::isfinite(f)) {
    return fail_here("number out of range");
  }
  n.kind = Number::Float;
  n.f = f;
  return true;
}

bool TextReader::scan_hex4(std::uint16_t& out) {
  if (text_.size() - pos_ < 4) {
    // The cursor jumps to the end so that the error is placed where the text broke off.
    pos_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    // A bad digit does not stop the loop: the group is consumed as a whole, and the error is
    // placed after its fourth byte.
    const int h = support::hex_digit_value(text_[pos_ + k]);
    if (h < 0)
      ok = false;
    v = v * 16 + (h < 0 ? 0 : h);
  }
  pos_ += 4;
  if (!ok)
    return fail_here("invalid escape");
  out = static_cast<std::uint16_t>(v);
  return true;
}

// The backslash is already consumed. The decoded character is appended to scratch_, which
// scan_string has prepared.
bool TextReader::scan_escape() {
  if (pos_ == text_.size())
    return fail_here("EOF while parsing a string");
  switch (text_[pos_++]) {
  case '"':
    scratch_ += '"';
    return true;
  case '\\':
    scratch_ += '\\';
    return true;
  case '/':
    scratch_ += '/';
    return true;
  case 'b':
    scratch_ += '\b';
    return true;
  case 'f':
    scratch_ += '\f';
    return true;
  case 'n':
    scratch_ += '\n';
    return true;
  case 'r':
    scratch_ += '\r';
    return true;
  case 't':
    scratch_ += '\t';
    return true;
  case 'u':
    break;
  default:
    return fail_here("invalid escape");
  }
  std::uint16_t n1 = 0;
  if (!scan_hex4(n1))
    return false;
  // A low surrogate cannot come first, since it has meaning only after a high one.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF)
    return fail_here("lone leading surrogate in hex escape");
  // Outside the surrogate range one unit is a complete character.
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    support::append_utf8(scratch_, n1);
    return true;
  }
  for (const char want : {'\\', 'u'}) {
    if (pos_ == text_.size())
      return fail_here("EOF while parsing a string");
    if (text_[pos_++] != want)
      return fail_here("unexpected end of hex escape");
  }
  std::uint16_t n2 = 0;
  if (!scan_hex4(n2))
    return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF)
    return fail_here("lone leading surrogate in hex escape");
  // Each half carries ten bits. For D83D and DE00 they are 3D and 200, which join to F600; adding
  // 10000 gives U+1F600.
  support::append_utf8(scratch_,
                       0x10000 + ((static_cast<char32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)));
  return true;
}

// Expects the cursor just past the opening quote and leaves it past the closing one. Text without
// escapes is returned as a view with no copy; otherwise the plain runs between the escapes and the
// decoded characters are gathered in scratch_.
bool TextReader::scan_string(std::string_view& out) {
  const std::size_t size = text_.size();
  std::size_t start = pos_;
  bool escaped = false;
  for (;;) {
    while (pos_ < size && !kStringStop[static_cast<unsigned char>(text_[pos_])])
      ++pos_;
    if (pos_ == size)
      return fail_here("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (!escaped) {
        out = text_.substr(start, pos_ - start);
      } else {
        // The run after the last escape is not copied yet when the closing quote is reached.
        scratch_.append(text_.data() + start, pos_ - start);
        out = scratch_;
      }
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        // Cleared at the first escape only, so a plain string leaves an earlier view into scratch_
        // intact.
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(text_.data() + start, pos_ - start);
      ++pos_;
      if (!scan_escape())
        return false;
      // The next run begins after the escape. In a\nb, the a is copied first, then the line feed,
      // and the b at the closing quote.
      start = pos_;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const auto seq = support::decode_utf8(text_, pos_);
    // A character broken off by the end of the text is reported as an early end, not as a bad code
    // point.
    if (seq.cut_short) {
      pos_ = size;
      return fail_here("EOF while parsing a string");
    }
    if (seq.length == 0) {
      ++pos_;
      return fail_here("invalid unicode code point");
    }
    // A valid sequence stays part of the current run and is copied or viewed along with it.
    pos_ += seq.length;
  }
}

// Returns false in every case. To name what it found it has to read the scalar, so a malformed
// one, such as "nul", reports its own syntax error instead of the type mismatch.
bool TextReader::invalid_type(std::string_view expected) {
  const int c = peek();
  std::string found;
  switch (c) {
  case -1:
    return fail_at_next("EOF while parsing a value");
  case 'n':
    bump();
    if (!ident("ull"))
      return false;
    found = "null";
    break;
  case 't':
  case 'f':
    bump();
    if (!ident(c == 't' ? "rue" : "alse"))
      return false;
    found = c == 't' ? "boolean `true`" : "boolean `false`";
    break;
  case '"': {
    bump();
    std::string_view s;
    if (!scan_string(s))
      return false;
    found = string_phrase(s);
    break;
  }
  case '[':
    // Brackets are named but not entered, so the position given is just before the bracket.
    found = "sequence";
    break;
  case '{':
    found = "map";
    break;
  default: {
    if (c != '-' && !is_digit(c))
      return fail_at_next("expected value");
    Number n{};
    if (!scan_number(n))
      return false;
    found = n.kind == Number::Unsigned   ? integer_phrase(n.u)
            : n.kind == Number::Negative ? integer_phrase(n.i)
                                         : float_phrase(n.f);
  }
  }
  return fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

bool TextReader::read_bool(bool& out) {
  const int c = peek();
  if (c == 't' || c == 'f') {
    bump();
    if (!ident(c == 't' ? "rue" : "alse"))
      return false;
    out = c == 't';
    return true;
  }
  return invalid_type("a boolean");
}

bool TextReader::read_string_view(std::string_view& out, std::string_view expected) {
  if (peek() != '"')
    return invalid_type(expected);
  bump();
  return scan_string(out);
}

bool TextReader::read_string(std::string& out, std::string_view expected) {
  std::string_view s;
  if (!read_string_view(s, expected))
    return false;
  // The copy makes the result independent of the scratch buffer and the text.
  out.assign(s);
  return true;
}

bool TextReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  const int c = peek();
  if (c != '-' && !is_digit(c))
    return invalid_type(expected);
  Number n{};
  if (!scan_number(n))
    return false;
  const std::string tail = ", expected " + std::string(expected);
  // A whole number out of range is an invalid value, anything with a fraction or exponent an
  // invalid type. With a max of 255, both 300 and -1 are invalid values, and 3.0 is an invalid
  // type although it is whole. `out` changes only on success.
  switch (n.kind) {
  case Number::Unsigned:
    if (n.u > max)
      return fail_here("invalid value: " + integer_phrase(n.u) + tail);
    out = n.u;
    return true;
  case Number::Negative:
    return fail_here("invalid value: " + integer_phrase(n.i) + tail);
  case Number::Float:
    return fail_here("invalid type: " + float_phrase(n.f) + tail);
  }
  return false;
}

bool TextReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                             std::string_view expected) {
  const int c = peek();
  if (c != '-' && !is_digit(c))
    return invalid_type(expected);
  Number n{};
  if (!scan_number(n))
    return false;
  const auto tail = [&] { return ", expected " + std::string(expected); };
  switch (n.kind) {
  case Number::Unsigned:
    // `max` must be zero or more: a negative one would turn into a huge bound in this cast, and
    // negative numbers are compared with `min` alone.
    if (n.u > static_cast<std::uint64_t>(max))
      return fail_here("invalid value: " + integer_phrase(n.u) + tail());
    out = static_cast<std::int64_t>(n.u);
    return true;
  case Number::Negative:
    if (n.i < min)
      return fail_here("invalid value: " + integer_phrase(n.i) + tail());
    out = n.i;
    return true;
  case Number::Float:
    return fail_here("invalid type: " + float_phrase(n.f) + tail());
  }
  return false;
}

bool TextReader::read_float(double& out) {
  const int c = peek();
  if (c == 'n') {
    bump();
    if (!ident("ull"))
      return false;
    // The writer puts null where a float was not finite, so null reads back as NaN and an infinity
    // does not survive the round trip.
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (c != '-' && !is_digit(c))
    return invalid_type("f64");
  Number n{};
  if (!scan_number(n))
    return false;
  out = n.kind == Number::Unsigned   ? static_cast<double>(n.u)
        : n.kind == Number::Negative ? static_cast<double>(n.i)
                                     : n.f;
  return true;
}

bool TextReader::read_null(bool& was_null) {
  was_null = false;
  // True with was_null false means that another value is waiting and has not been touched; false
  // is left for a misspelt null.
  if (peek() != 'n')
    return true;
  bump();
  if (!ident("ull"))
    return false;
  was_null = true;
  return true;
}

// Accepts the same two forms as enum_from_value, straight from the text: "B" or {"B":null}.
bool TextReader::read_variant(std::size_t& index, std::span<const std::string_view> variants) {
  const auto lookup = [&](std::string_view s) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i] == s) {
        index = i;
        return true;
      }
    }
    // The name has just been consumed, so the position is right after its closing quote.
    return fail_here("unknown variant `" + std::string(s) + "`, expected " +
                     variant_list_phrase(variants));
  };
  const int c = peek();
  if (c == '"') {
    bump();
    std::string_view s;
    return scan_string(s) && lookup(s);
  }
  if (c == '{') {
    if (!enter())
      return false;
    std::string_view s;
    // The name is looked up before the colon is read, so an unknown variant is reported ahead of
    // any fault in its payload.
    if (!read_string_view(s, "variant identifier") || !lookup(s) || !colon())
      return false;
    bool was_null = false;
    if (!read_null(was_null))
      return false;
    // The payload is still unread here, which lets invalid_type name it.
    if (!was_null)
      return invalid_type("unit");
    leave();
    // Only the closing brace may follow; a comma with a second member is an error.
    const int e = peek();
    if (e == '}') {
      bump();
      return true;
    }
    return fail_at_next(e < 0 ? "EOF while parsing an object" : "expected value");
  }
  return fail_at_next(c < 0 ? "EOF while parsing a value" : "expected value");
}

// ---------------------------------------------------------------------------------------------
// Containers

bool TextReader::enter() {
  // Nested values are read by recursion, so the limit bounds the stack that a deeply nested text
  // can use. Each successful enter() must be paired with leave(), or later siblings would count as
  // deeper.
  if (depth_ >= kMaxDepth)
    return fail_at_next("recursion limit exceeded");
  ++depth_;
  bump();
  return true;
}

// The caller starts with `first` true and reads one element after each Item. On End the bracket is
// left in place for end_array().
TextReader::Step TextReader::next_element(bool& first) {
  int c = peek();
  if (c == ']')
    return Step::End;
  if (c < 0)
    return fail_at_next("EOF while parsing a list"), Step::Fail;
  // No comma is expected before the first element. In "[,1]" Item is returned, and the element's
  // own read then refuses the comma.
  if (!first) {
    if (c != ',')
      return fail_at_next("expected `,` or `]`"), Step::Fail;
    bump();
    c = peek();
    // A comma promises another element, so "[1,]" fails here rather than ending the list.
    if (c == ']')
      return fail_at_next("trailing comma"), Step::Fail;
    if (c < 0)
      return fail_at_next("EOF while parsing a value"), Step::Fail;
  }
  first = false;
  return Step::Item;
}

bool TextReader::end_array() {
  const int c = peek();
  if (c == ']') {
    bump();
    return true;
  }
  // Reached when a caller stops before next_element has given End, as when it takes two elements
  // from a list of three. The comma is consumed to tell a trailing comma from an extra element.
  if (c == ',') {
    bump();
    return fail_at_next(peek() == ']' ? "trailing comma" : "trailing characters");
  }
  return fail_at_next(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

// Works like next_element and also reads the key. The caller must call colon() next and then read
// the value. The key may be a view into scratch_, so it has to be used or copied before an escaped
// string in the value is read.
TextReader::Step TextReader::next_key(bool& first, std::string_view& key) {
  int c = peek();
  if (c == '}')
    return Step::End;
  if (c < 0)
    return fail_at_next("EOF while parsing an object"), Step::Fail;
  if (!first) {
    if (c != ',')
      return fail_at_next("expected `,` or `}`"), Step::Fail;
    bump();
    c = peek();
  }
  first = false;
  if (c == '"') {
    bump();
    return scan_string(key) ? Step::Item : Step::Fail;
  }
  // After a comma this is "{"a":1,}"; an empty object has already returned End above.
  if (c == '}')
    return fail_at_next("trailing comma"), Step::Fail;
  if (c < 0)
    return fail_at_next("EOF while parsing a value"), Step::Fail;
  return fail_at_next("key must be a string"), Step::Fail;
}

bool TextReader::colon() {
  const int c = peek();
  if (c == ':') {
    bump();
    return true;
  }
  return fail_at_next(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

bool TextReader::end_object() {
  const int c = peek();
  if (c == '}') {
    bump();
    return true;
  }
  if (c == ',')
    return fail_at_next("trailing comma");
  return fail_at_next(c < 0 ? "EOF while parsing an object" : "trailing characters");
}

bool TextReader::finish() {
  // peek() skips white space, so blanks after the value are fine. Without this call "1 2" would
  // pass as 1, because reading a value stops at its end.
  if (peek() >= 0)
    return fail_at_next("trailing characters");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Any value

bool TextReader::value_at_depth(Value* out) {
  // A null `out` means skip: the value goes through the same checks and gives the same errors, but
  // nothing is stored.
  const int c = peek();
  switch (c) {
  case -1:
    return fail_at_next("EOF while parsing a value");
  case 'n':
    bump();
    if (!ident("ull"))
      return false;
    if (out)
      *out = Value{};
    return true;
  case 't':
  case 'f':
    bump();
    if (!ident(c == 't' ? "rue" : "alse"))
      return false;
    if (out)
      *out = Value::boolean(c == 't');
    return true;
  case '"': {
    bump();
    std::string_view s;
    if (!scan_string(s))
      return false;
    if (out)
      *out = Value::string(std::string(s));
    return true;
  }
  case '[': {
    if (!enter())
      return false;
    Array items;
    // The new element is filled in place. Its address holds during the nested call because `items`
    // does not grow again until that call returns.
    if (!elements([&] { return value_at_depth(out ? &items.emplace_back() : nullptr); }))
      return false;
    // The depth goes back down before the closing bracket is checked; on a failure it stays as it
    // is, since reading ends there.
    leave();
    if (!end_array())
      return false;
    if (out)
      *out = Value(std::move(items));
    return true;
  }
  case '{': {
    if (!enter())
      return false;
    Object fields;
    const bool read = members([&](std::string_view k) {
      // The key must be copied before the value is read, because an escaped string in the value
      // would overwrite the buffer it may lie in. When skipping, an empty string avoids the copy.
      std::string key(out ? k : std::string_view{});
      Value v;
      if (!colon() || !value_at_depth(out ? &v : nullptr))
        return false;
      if (out)
        fields.set(std::move(key), std::move(v));
      return true;
    });
    if (!read)
      return false;
    leave();
    if (!end_object())
      return false;
    if (out)
      *out = Value(std::move(fields));
    return true;
  }
  default: {
    if (c != '-' && !is_digit(c))
      return fail_at_next("expected value");
    Number n{};
    if (!scan_number(n))
      return false;
    if (out) {
      *out = n.kind == Number::Unsigned   ? Value::number(n.u)
             : n.kind == Number::Negative ? Value::number(n.i)
                                          : Value::number(n.f);
    }
    return true;
  }
  }
}

// `out` is assigned only after the whole value, closing bracket included, has been read, so a
// failure leaves it as it was.
bool TextReader::read_value(Value& out) {
  return value_at_depth(&out);
}
bool TextReader::skip_value() {
  return value_at_depth(nullptr);
}

std::expected<Value, Error> parse_value(std::string_view text) {
  TextReader r(text);
  Value v;
  // The end is checked only if the value was read, so the error returned is the first one met.
  if (!r.read_value(v) || !r.finish())
    return std::unexpected(r.take_error());
  return v;
}

} // namespace gridlune::records

/*
 * Builds JSON text in out_ by appending, either from single calls or by walking a Value
 * recursively. Each value first passes through before_value(), which settles the comma and line
 * break it needs from the innermost Frame on stack_. In an object, key() does that work instead
 * and sets after_key_, so the value that follows adds no separator. Every begin call needs its
 * matching end call, and key() needs an open object.
 */
#include "gridlune/records/writer.hpp"

#include <array>
#include <charconv>

#include "gridlune/records/float_form.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::records {
namespace {

// 0: copy as is; 1: needs an escape; 2: start of a multi-byte UTF-8 sequence (checked).
constexpr auto kEscapeClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c)
    t[c] = 2;
  return t;
}();

} // namespace

// Unescaped bytes gather in a run from `run` to `i` and are copied in one append when an escape, a
// malformed byte or the end is reached. Well-formed multi-byte sequences stay in the run.
void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0; // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::uint8_t cls = kEscapeClass[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      if (const auto len = support::decode_utf8(s, i).length; len > 0) {
        i += len;
        continue;
      }
      out.append(s.data() + run, i - run);
      // U+FFFD replaces just this one byte; the scan resumes at the next, so a broken sequence may
      // give several replacements.
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void Writer::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(2 * level, ' ');
}

// A top-level value has no frame and gets no separator.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!stack_.empty())
    next_item();
}

void Writer::next_item() {
  Frame& f = stack_.back();
  if (!f.empty)
    out_ += ',';
  f.empty = false;
  if (layout_ == Layout::Indented)
    newline_indent(stack_.size());
}

void Writer::open(char bracket, bool object) {
  // Must run before the push, so that the comma and indent are those of the parent container.
  before_value();
  out_ += bracket;
  stack_.push_back({object, true});
}

void Writer::close(char bracket) {
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  // The frame is already popped, so the bracket lines up with the parent's level; an empty
  // container stays on one line as {} or [].
  if (layout_ == Layout::Indented && !empty)
    newline_indent(stack_.size());
  out_ += bracket;
}

void Writer::begin_object() {
  open('{', true);
}
void Writer::end_object() {
  close('}');
}
void Writer::begin_array() {
  open('[', false);
}
void Writer::end_array() {
  close(']');
}

void Writer::key(std::string_view k) {
  next_item();
  append_escaped(out_, k);
  out_ += layout_ == Layout::Indented ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t u) {
  before_value();
  // The longest 64-bit values take 20 characters, sign included, so the conversion can't run out
  // of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void Writer::number(std::int64_t i) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void Writer::number(double f) {
  before_value();
  append_float(out_, f);
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::value(const Value& v) {
  using K = Value::Kind;
  switch (v.kind()) {
  case K::Null:
    null();
    break;
  case K::Bool:
    boolean(v.as_bool());
    break;
  case K::Unsigned:
    number(v.as_unsigned());
    break;
  case K::Negative:
    number(v.as_negative());
    break;
  case K::Float:
    number(v.as_float());
    break;
  case K::String:
    string(v.as_string());
    break;
  case K::Array:
    begin_array();
    for (const auto& e : v.as_array())
      value(e);
    end_array();
    break;
  case K::Object:
    begin_object();
    for (const auto& [k, e] : v.as_object()) {
      key(k);
      value(e);
    }
    end_object();
    break;
  }
}

// Writes the array on one line in either layout, since elements bypass next_item().
void Writer::byte_array(std::span<const std::uint8_t> bytes) {
  // Each byte as 1 to 3 digits; a table keeps this at memory speed for parts of many MB.
  static constexpr auto kDigits = [] {
    std::array<std::array<char, 4>, 256> t{}; // length, then digits
    for (int b = 0; b < 256; ++b) {
      if (b >= 100)
        t[b] = {3, char('0' + b / 100), char('0' + b / 10 % 10), char('0' + b % 10)};
      else if (b >= 10)
        t[b] = {2, char('0' + b / 10), char('0' + b % 10), 0};
      else
        t[b] = {1, char('0' + b), 0, 0};
    }
    return t;
  }();
  before_value();
  const std::size_t base = out_.size();
  // Reserves the worst case: two brackets, and three digits plus a comma per byte.
  out_.resize(base + 2 + 4 * bytes.size());
  char* p = out_.data() + base;
  *p++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i)
      *p++ = ',';
    const auto& d = kDigits[bytes[i]];
    // Copies three characters whatever the length, then advances by the real one; the next write
    // or the final resize removes the surplus.
    p[0] = d[1];
    p[1] = d[2];
    p[2] = d[3];
    p += d[0];
  }
  *p++ = ']';
  // Cuts off the unused tail: bytes 5 and 120 reserve 10 characters, but "[5,120]" keeps 7.
  out_.resize(static_cast<std::size_t>(p - out_.data()));
}

// The first non-empty message wins; later ones are dropped.
void Writer::fail(std::string message) {
  if (error_.empty())
    error_ = std::move(message);
}

std::string to_compact(const Value& v) {
  Writer w;
  w.value(v);
  return w.take();
}

} // namespace gridlune::records

/*
 * Builds an answer whose long number arrays travel as binary beside the JSON text. Such an array
 * leaves a small object with its index in the text, an entry in the table and its elements in the
 * data. take() joins these parts behind a short header. The object's key is an escaped NUL, so a
 * string that could contain the same escape makes the answer unpackable.
 */
#include "gridlune/records/packed_answer.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "gridlune/records/float_form.hpp"
#include "gridlune/records/writer.hpp"
#include "gridlune/support/byte_order.hpp"

namespace gridlune::records {
namespace {

// Negative zero is refused because a byte would lose its sign, and NaN fails the first comparison.
bool is_byte(double v) {
  return v >= 0 && v <= 255 && v == std::floor(v) && !std::signbit(v);
}

} // namespace

void PackedAnswer::string(std::string_view s) {
  // A backslash could spell "\u0000" in the escaped text, and NUL is written as that escape.
  if (s.find('\\') != std::string_view::npos || s.find('\0') != std::string_view::npos)
    packable_ = false;
  append_escaped(json_, s);
}

void PackedAnswer::add_array(std::uint8_t kind, std::size_t count) {
  json_ += "{\"\\u0000\":";
  json_ += std::to_string(count_);
  json_ += '}';
  table_ += static_cast<char>(kind);
  // The three zero bytes fill the entry up to eight: one for the kind, three here and four for the
  // count.
  table_.append(3, '\0');
  support::append_le<std::uint32_t>(table_, static_cast<std::uint32_t>(count));
  ++count_;
}

void PackedAnswer::numbers(std::span<const double> values) {
  if (values.size() < kMinPackedElements) {
    json_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0)
        json_ += ',';
      append_float(json_, values[i]);
    }
    json_ += ']';
    return;
  }
  // One value that is not a whole number from 0 to 255 sends the entire array to the eight-byte
  // form.
  bool bytes = true;
  for (const double v : values)
    if (!is_byte(v)) {
      bytes = false;
      break;
    }
  if (bytes) {
    add_array(kPackedBytes, values.size());
    for (const double v : values)
      data_ += static_cast<char>(static_cast<std::uint8_t>(v));
    return;
  }
  add_array(kPackedFloat64, values.size());
  const std::size_t at = data_.size();
  data_.resize(at + values.size() * 8);
  char* out = data_.data() + at;
  for (const double value : values) {
    // Infinities become NaN as well, to match the text form, which writes null for both.
    const double v = std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // Shifting puts the lowest byte first whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i)
      *out++ = static_cast<char>((bits >> (8 * i)) & 0xFFu);
  }
}

void PackedAnswer::numbers(std::span<const std::uint8_t> values) {
  if (values.size() < kMinPackedElements) {
    json_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0)
        json_ += ',';
      json_ += std::to_string(values[i]);
    }
    json_ += ']';
    return;
  }
  add_array(kPackedBytes, values.size());
  data_.append(reinterpret_cast<const char*>(values.data()), values.size());
}

std::string PackedAnswer::take() {
  std::string out;
  out.reserve(9 + table_.size() + json_.size() + data_.size());
  out += kPackedAnswerMark;
  // The text length and the array count come first because, with eight-byte table entries, they
  // tell where the text and the data begin.
  support::append_le<std::uint32_t>(out, static_cast<std::uint32_t>(json_.size()));
  support::append_le<std::uint32_t>(out, count_);
  out += table_;
  out += json_;
  out += data_;
  return out;
}

} // namespace gridlune::records

#pragma once
// The packed form of a command's answer, written straight from the record.
//
// The page's batched calls may ask for their answers packed: every array of at least
// kMinPackedElements elements that holds only numbers and nulls leaves the JSON text, stands
// there as {"\u0000": i} (i: its place among the answer's packed arrays) and travels as binary,
// whole numbers 0..255 as bytes, any other numbers as float64 with NaN for null. A record with
// long arrays (a lap's channel series, a lap's bytes) can write that form itself instead of
// writing its numbers as text that is then read back to pack them.
//
// Such an answer is the text kPackedAnswerMark, then (little-endian) u32 length of the JSON
// text, u32 number of packed arrays, per array u8 kind, three zero bytes and u32 element count,
// the JSON text, and the arrays' elements one array after the other. JSON text never starts
// with the mark, so the two forms cannot be confused.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gridlune::records {

inline constexpr std::size_t kMinPackedElements = 32;
inline constexpr std::uint8_t kPackedBytes = 1;
inline constexpr std::uint8_t kPackedFloat64 = 2;
inline constexpr char kPackedAnswerMark = '\0';

inline bool is_packed_answer(std::string_view answer) {
  return !answer.empty() && answer.front() == kPackedAnswerMark;
}

class PackedAnswer {
public:
  // JSON text as it is (punctuation and keys).
  void text(std::string_view json) { json_ += json; }
  // A JSON string. A text that would bring "\u0000" into the JSON makes the answer unpackable
  // (the placeholders could not be told apart): see packable().
  void string(std::string_view s);
  // An array of numbers, packed when it is long enough; non-finite values are null (NaN).
  void numbers(std::span<const double> values);
  void numbers(std::span<const std::uint8_t> values);

  // False when a string held something that the packed form cannot carry; the answer must then
  // be sent as plain JSON.
  bool packable() const noexcept { return packable_; }
  // The whole answer in the form above.
  std::string take();

private:
  void add_array(std::uint8_t kind, std::size_t count);

  std::string json_;
  std::string table_;
  std::string data_;
  std::uint32_t count_ = 0;
  bool packable_ = true;
};

} // namespace gridlune::records

#pragma once
// The arguments of one command call: the JSON object the interface sent (or a raw bytes payload),
// read key by key in the order a command takes them.
//
// The text is scanned once, on first use, into the slices of its top-level members; each argument
// is then read from its own slice. So a command without arguments never parses its payload, a
// command reads only the keys it takes, and a large argument (the IBT file that analyze_bytes
// receives as an array of numbers) is decoded straight into its final form.
//
// Every failure is the command's error text
//   "invalid args `<key>` for command `<command>`: <message>"
// with the value reader's message (no position) for a value that does not fit.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gridlune/records/args.hpp"
#include "gridlune/records/codec.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/value.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::commands {

// A parsed JSON value costs several times its text (a node of about 48 bytes per value, so an
// array of empty arrays costs 16 times its text): every argument except a file's bytes is small,
// and a longer one is refused before it is parsed.
inline constexpr std::size_t kMaxArgumentBytes = std::size_t{4} << 20;

class Args {
public:
  // No arguments: an empty object.
  Args() = default;
  // The JSON text of the argument object. An empty or blank text counts as an empty object.
  static Args from_json(std::string text);
  // A call whose payload is raw bytes instead of a JSON object: every argument fails.
  static Args from_bytes();
  // An argument object that is already parsed (the value must be an object). Prefer from_json
  // for request bodies: a parsed value costs a node per element of a large array.
  static Args from_value(records::Value object);

  // The member `key` is these bytes, which came beside the text rather than written in it as an
  // array of numbers (its value in the text, if any, is replaced). byte_array hands them over as
  // they are; every other reader sees the array of numbers they stand for.
  void set_bytes(std::string key, std::vector<std::uint8_t> bytes);

  // The required argument `key` read by the value reader of T.
  template <class T>
  std::expected<T, std::string> required(std::string_view command, std::string_view key) {
    GL_TRY_RETURN(v, value(command, key, true));
    auto r = records::from_value<T>(**v);
    if (!r)
      return std::unexpected(records::invalid_args(key, command, r.error()));
    return std::move(*r);
  }

  // An optional argument: a missing key and null both give nullopt.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view command,
                                                        std::string_view key) {
    GL_TRY_RETURN(v, value(command, key, false));
    if (*v == nullptr || (*v)->is_null())
      return std::optional<T>{};
    auto r = records::from_value<T>(**v);
    if (!r)
      return std::unexpected(records::invalid_args(key, command, r.error()));
    return std::optional<T>(std::move(*r));
  }

  // A required array of integers 0 to 255, decoded without building a value per element; the
  // errors are those of required<std::vector<std::uint8_t>>, and an array of more than
  // `max_bytes` elements is refused as it is read. Bytes given by set_bytes are handed over
  // without a copy, so a key is read this way once.
  std::expected<std::vector<std::uint8_t>, std::string>
  byte_array(std::string_view command, std::string_view key, std::uint64_t max_bytes);

  // Whether the caller takes the answer in the packed form of records/packed_answer.hpp (a
  // batched call that asked for it); a command with long arrays of numbers may then write it.
  bool packed_answer() const noexcept { return packed_answer_; }
  void set_packed_answer(bool packed) noexcept { packed_answer_ = packed; }

private:
  struct Member {
    std::string key;
    std::size_t begin = 0; // the value's bytes in text_
    std::size_t end = 0;
    std::optional<records::Value> parsed;
    std::optional<std::vector<std::uint8_t>> bytes; // set_bytes
  };

  // The member's slice, or the error: raw payload, unreadable text, or a missing required key.
  std::expected<Member*, std::string> member(std::string_view command, std::string_view key,
                                             bool required);
  // The parsed value of a member; nullptr for an absent optional member.
  std::expected<const records::Value*, std::string> value(std::string_view command,
                                                          std::string_view key, bool required);
  void scan();

  std::string text_;
  bool raw_ = false;
  bool packed_answer_ = false;
  bool scanned_ = true;              // an empty object needs no scan
  std::optional<std::string> fault_; // why the text is not an argument object
  std::vector<Member> members_;      // each key once: a key given twice keeps its last value
};

} // namespace gridlune::commands

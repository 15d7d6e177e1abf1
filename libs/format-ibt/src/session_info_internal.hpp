#pragma once
// Pieces of the session-info reader shared with the file parser.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "format_ibt/session_info.hpp"

namespace gridlune::format_ibt::detail {

// True when a session-info block of `len` bytes at `offset` lies inside a file of `file_len`.
constexpr bool session_block_inside(std::int64_t offset, std::int64_t len,
                                    std::int64_t file_len) noexcept {
  return len >= 1 && offset >= 1 && offset <= file_len && len <= file_len - offset;
}

// The text without the white space the reader trims around keys and values (Unicode White_Space;
// in session text, decoded from ISO-8859-1: tab to carriage return, space, U+0085 and U+00A0).
std::string_view trim_session_space(std::string_view text);

// The line rules of the session-info text: sections, driver records and session items, and the
// keys of each. One line at a time, so that a text that comes in pieces is read like a whole one.
class SessionLineReader {
public:
  enum class Rules {
    // IbtSessionInfo as parse_session_info fills it.
    kSessionInfo,
    // The file metadata of a lap scan: "SplitTimeInfo:" and "CarSetup:" start sections in which
    // nothing is read, "DriverCarIdx:" counts inside a driver record too, and a session name
    // goes to the last session listed whatever section lines came between.
    kFileMeta,
  };

  SessionLineReader(IbtSessionInfo& info, Rules rules) : info_(info), rules_(rules) {}

  // One line, UTF-8, without its line feed.
  void line(std::string_view raw);

  // Whether a "CurrentSessionNum:" or "DriverCarIdx:" line was read (the fields stay 0 until
  // then, which is also a valid value).
  bool current_session_read() const { return current_session_read_; }
  bool driver_car_idx_read() const { return driver_car_idx_read_; }

private:
  enum class Section { None, Weekend, Session, Driver, Ignored };

  IbtSessionInfo& info_;
  Rules rules_;
  Section section_ = Section::None;
  bool in_driver_ = false, in_session_ = false, in_split_ = false;
  bool current_session_read_ = false, driver_car_idx_read_ = false;
};

// Decodes the ISO-8859-1 block and reads it.
IbtSessionInfo parse_session_block(std::span<const std::uint8_t> block);

// The standard decimal text-to-double conversion of a whole text: optional sign, digits with an
// optional fraction and exponent, or inf/infinity/nan (any case). Overflow gives ±infinity.
std::optional<double> parse_f64(std::string_view text);

} // namespace gridlune::format_ibt::detail

#pragma once
// The SDK reader's error: what went wrong, with English display texts (layout faults give
// their reason in Chinese, as the rest of the program's own texts).

#include <cstdint>
#include <string>

namespace gridlune::irsdk {

struct IrsdkError {
  enum class Kind {
    VarNotFound,        // text: the variable name
    IndexOutOfBounds,   // a: index, b: len
    EntryOutOfBounds,   // a: entry, b: count
    BufferTooShort,     // a: needed, b: available
    InvalidLayout,      // text: the reason
    UnsupportedType,    // a: the type code
    UnknownEnumValue,   // text: the enumeration, a: the value
    TruncatedVarHeader, // nothing
    Io,                 // text: the system call, a: the system's error number
    SharedMemTruncated, // text: what, a: needed, b: available (bytes)
  };

  Kind kind = Kind::InvalidLayout;
  std::string text;
  std::int64_t a = 0;
  std::int64_t b = 0;

  static IrsdkError var_not_found(std::string name) {
    return {Kind::VarNotFound, std::move(name), 0, 0};
  }
  static IrsdkError index_out_of_bounds(std::int64_t index, std::int64_t len) {
    return {Kind::IndexOutOfBounds, {}, index, len};
  }
  static IrsdkError entry_out_of_bounds(std::int64_t entry, std::int64_t count) {
    return {Kind::EntryOutOfBounds, {}, entry, count};
  }
  static IrsdkError buffer_too_short(std::int64_t needed, std::int64_t available) {
    return {Kind::BufferTooShort, {}, needed, available};
  }
  static IrsdkError invalid_layout(std::string reason) {
    return {Kind::InvalidLayout, std::move(reason), 0, 0};
  }
  static IrsdkError truncated_var_header() { return {Kind::TruncatedVarHeader, {}, 0, 0}; }
  static IrsdkError io(std::string operation, std::int64_t os_error) {
    return {Kind::Io, std::move(operation), os_error, 0};
  }
  static IrsdkError shared_mem_truncated(std::string what, std::int64_t needed,
                                         std::int64_t available) {
    return {Kind::SharedMemTruncated, std::move(what), needed, available};
  }

  // The display text, e.g. "variable not found: Speed" or
  // "shared memory truncated: irsdk_header needs 112 bytes, mapping has 64". An Io error reads
  // "Windows API {call} failed with error {n}" on Windows and "system call {call} failed with
  // error {n}" on Linux.
  std::string to_string() const;

  bool operator==(const IrsdkError&) const = default;
};

} // namespace gridlune::irsdk

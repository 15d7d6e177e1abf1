/*
 * Turns an IrsdkError into one line of English text: the kind picks the wording and decides which
 * of text, a and b are used, so the same number is a byte count in one kind and an index or a
 * system error code in another.
 */
#include "irsdk/error.hpp"

namespace gridlune::irsdk {

std::string IrsdkError::to_string() const {
  const auto n = [](std::int64_t v) { return std::to_string(v); };
  switch (kind) {
  case Kind::VarNotFound:
    return "variable not found: " + text;
  case Kind::IndexOutOfBounds:
    return "variable index " + n(a) + " out of bounds (len " + n(b) + ")";
  case Kind::EntryOutOfBounds:
    return "array entry " + n(a) + " out of bounds (count " + n(b) + ")";
  case Kind::BufferTooShort:
    return "frame buffer too short: need " + n(a) + " bytes, have " + n(b);
  case Kind::InvalidLayout:
    return "invalid layout: " + text;
  case Kind::UnsupportedType:
    return "unsupported irsdk_VarType " + n(a);
  case Kind::UnknownEnumValue:
    return "unknown " + text + " value " + n(a);
  case Kind::TruncatedVarHeader:
    return "truncated varHeader record";
  case Kind::Io:
#ifdef _WIN32
    return "Windows API " + text + " failed with error " + n(a);
#else
    return "system call " + text + " failed with error " + n(a);
#endif
  case Kind::SharedMemTruncated:
    return "shared memory truncated: " + text + " needs " + n(a) + " bytes, mapping has " + n(b);
  }
  // Reached when kind holds none of the enumerators above; without it control would run off the
  // end of a non-void function.
  return "invalid layout: " + text;
}

} // namespace gridlune::irsdk

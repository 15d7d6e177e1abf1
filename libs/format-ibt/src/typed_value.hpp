#pragma once
// One channel value in a frame record, in the type the file declares for it.

#include <cstdint>

#include "byte_order.hpp"
#include "format_ibt/values.hpp"

namespace gridlune::format_ibt::detail {

// The value of a known type (0..5) at p; the caller has checked that its bytes are in range.
inline IbtValue read_value(const std::uint8_t* p, std::int32_t type) noexcept {
  switch (type) {
  case kIbtDouble:
    return load_le<double>(p);
  case kIbtFloat:
    return load_le<float>(p);
  case kIbtInt:
  case kIbtBitField:
    return load_le<std::int32_t>(p);
  default:
    return *p;
  }
}

} // namespace gridlune::format_ibt::detail

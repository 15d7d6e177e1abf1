#pragma once
// The simulator SDK's shared memory is the telemetry layout (telemetry_layout/header.hpp) in
// one block: the header at 0, the variable headers at varHeaderOffset, the session-info text
// (zero-padded) at sessionInfoOffset, and numBuf frame buffers of bufLen bytes, each at its
// entry's bufOffset. The simulator fills the buffers in turn; the newest frame is the one whose
// entry has the highest tick count.

#include <cstdint>

#include "telemetry_layout/header.hpp"
#include "telemetry_layout/var_header.hpp"

namespace gridlune::irsdk {

// One reading of the header, taken at open and on every pass of wait_for_frame.
using IrsdkHeader = telemetry_layout::Header;
using IrsdkBufferEntry = telemetry_layout::BufferEntry;

// The reader's width of one element of a type: a code outside 0..5 has none (0), and a typed
// read of such a variable fails with InvalidLayout "未定义变量类型".
constexpr std::int64_t sdk_type_width(std::int32_t type) noexcept {
  return telemetry_layout::var_type_width(type, 0);
}

} // namespace gridlune::irsdk

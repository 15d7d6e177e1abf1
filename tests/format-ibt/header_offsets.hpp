#pragma once
// Where the fields a test tampers with sit in an IBT file's main header.

#include <cstdint>

namespace gridlune::format_ibt::header_offsets {

constexpr std::uint64_t kSessionInfoLenAt = 16, kSessionInfoOffsetAt = 20, kNumVarsAt = 24,
                        kVarHeaderOffsetAt = 28, kBufLenAt = 36, kRecordCountAt = 140;

} // namespace gridlune::format_ibt::header_offsets

#pragma once
// Internal pieces shared by the part cutter and the lap scan: the patched part header streamed
// in bounded pieces, and checked frame offsets.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "format_ibt/stream_reader.hpp"

namespace gridlune::format_ibt::detail {

// Size of the scan's and cutter's read buffer: large enough to amortise reads, small enough to
// keep memory flat whatever the file size.
inline constexpr std::size_t kIoChunk = std::size_t{1} << 20;

// Byte offset of frame `frame`, refusing a 64-bit overflow with an error text.
std::expected<std::uint64_t, std::string> frame_offset(const IbtStreamHeader& header,
                                                       std::uint64_t frame);

// Length of the part header (varHeadersEnd + sessionInfoLen), refused when it overflows or is
// below 144 bytes.
std::expected<std::uint64_t, std::string> part_header_size(const IbtStreamHeader& header);

// Feeds the part header of a part with lap value `lap` and `frame_count` frames to `sink`, in
// pieces of at most buffer.size() bytes read through `buffer`.
std::expected<void, std::string>
stream_part_header(const ByteSource& source, const IbtStreamHeader& header, std::int32_t lap,
                   std::uint64_t frame_count, std::span<std::uint8_t> buffer,
                   const std::function<void(std::span<const std::uint8_t>)>& sink);

// Streams `length` bytes from `offset` through `buffer` into `sink`; the sink may change the
// piece in place (it is the buffer).
std::expected<void, std::string>
stream_bytes(const ByteSource& source, std::uint64_t offset, std::uint64_t length,
             std::span<std::uint8_t> buffer,
             const std::function<void(std::span<std::uint8_t>)>& sink);

} // namespace gridlune::format_ibt::detail

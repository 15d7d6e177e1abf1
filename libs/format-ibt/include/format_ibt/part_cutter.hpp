#pragma once
// One-lap parts: a standalone IBT file holding exactly the frames of one lap of a source file.
//
// Part layout, for a source whose streaming header is H:
//   [0, H.varHeadersEnd)          the source's bytes, copied, with four header fields patched:
//                                 16 sessionInfoLen, 20 sessionInfoOffset (H.varHeadersEnd, or 0
//                                 without session info), 136 sessionLapCount (1, or 0 for a lap
//                                 value below 0), 140 sessionRecordCount (the frame count)
//   then H.sessionInfoLen bytes   the source's session-info text, unchanged
//   then frameCount × bufLen      the lap's frames, with Lap zeroed and SessionTime counted from
//                                 the part's first frame
// The lap scan digests exactly these bytes, so a part cut from an unchanged source has the MD5
// that the scan recorded.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "format_ibt/stream_reader.hpp"
#include "gridlune/records/lap_split.hpp"

namespace gridlune::format_ibt {

// Rewrites one channel value of `frame` in place: r = read_typed_value(frame, offset, type) −
// amount, written back in the channel's type: types 0/1 rounded half away from zero and limited
// to 0..255, types 2/3 rounded and limited to the i32 range (NaN gives 0 for both), type 4 the
// nearest float, type 5 the double. Nothing is written for another type or when the value does
// not lie wholly inside the frame.
void subtract_offset(std::span<std::uint8_t> frame, std::int64_t offset, std::int32_t type,
                     double amount) noexcept;

// The first H.varHeadersEnd + H.sessionInfoLen bytes of a part with lap value `lap` and
// `frame_count` frames: the copied prefix and session info with the four patched fields.
// Refuses a source whose copied prefix is shorter than the 144 bytes that hold those fields.
std::expected<std::vector<std::uint8_t>, std::string>
build_part_header(const ByteSource& source, const IbtStreamHeader& header, std::int32_t lap,
                  std::uint64_t frame_count);

// The bytes of the part `part` of the file at `path` (uses frameStart, frameCount and
// sourceLap). Fails with the reader's or the I/O error's text, also when the frames lie beyond
// the end of the file; a part of 0 frames is refused.
std::expected<std::vector<std::uint8_t>, std::string>
extract_part(const std::filesystem::path& path, const records::LapPart& part);
std::expected<std::vector<std::uint8_t>, std::string> extract_part(const ByteSource& source,
                                                                   const records::LapPart& part);

// extract_part, then the MD5 of the bytes must equal part.md5 exactly, else
// "MD5 校验失败: (期望 {part.md5}, 实际 {computed})".
std::expected<std::vector<std::uint8_t>, std::string>
extract_part_verified(const std::filesystem::path& path, const records::LapPart& part);

} // namespace gridlune::format_ibt

#pragma once
// The frames of a streamed IBT file walked in order through one bounded buffer.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "format_ibt/stream_reader.hpp"
#include "gridlune/platform/md5.hpp"

namespace gridlune::format_ibt::detail {

// Walks the frames [first, first + count) of a source in order through one bounded buffer.
// Frames that fit the buffer are read several at a time and worked on in memory; a frame larger
// than the buffer is never held whole: its channel values are read one by one, rewrites are kept
// as patches, and its bytes are streamed in pieces with the patches laid over them. Both ways give
// the same values and the same digests.
class FrameCursor {
public:
  FrameCursor(const ByteSource& source, const IbtStreamHeader& header,
              std::span<std::uint8_t> buffer);

  // Starts over at frame `first`, for `count` frames.
  void reset(std::uint64_t first, std::uint64_t count);

  // The frame that next() reads next (where a failed next() stopped).
  std::uint64_t position() const { return first_ + consumed_; }

  // Moves to the next frame: false after the last one, the read's error when it fails.
  std::expected<bool, std::string> next();

  // read_typed_value of the current frame (with earlier rewrites applied).
  std::expected<double, std::string> value(const StreamChannel& ch);

  // subtract_offset on the current frame.
  std::expected<void, std::string> rewrite(const StreamChannel& ch, double amount);

  // Adds the current frame's bytes (rewrites included) to `md5`.
  std::expected<void, std::string> feed(platform::Md5& md5);

private:
  // One value patched into a frame that is not held whole in memory.
  struct Patch {
    std::int64_t offset = 0;
    std::uint8_t bytes[8] = {};
    std::int64_t width = 0;
  };

  // Reads the bytes of a channel value of the current (large) frame into `out`, with patches
  // laid over them. Returns the width read, 0 when the value is not inside the frame.
  std::expected<std::int64_t, std::string> load_small(const StreamChannel& ch, std::uint8_t* out);

  // Lays the patches over `piece`, which holds the frame's bytes from `pos` on.
  void overlay(std::span<std::uint8_t> piece, std::uint64_t pos) const;

  const ByteSource& source_;
  const IbtStreamHeader& header_;
  std::span<std::uint8_t> buffer_;
  std::uint64_t buf_len_;
  bool whole_ = true;
  std::uint64_t per_read_ = 0;
  std::uint64_t first_ = 0, count_ = 0, consumed_ = 0;
  std::uint64_t loaded_begin_ = 0, loaded_end_ = 0;
  std::span<std::uint8_t> current_;
  std::uint64_t frame_pos_ = 0;
  std::vector<Patch> patches_;
};

} // namespace gridlune::format_ibt::detail

/*
 * Steps through frames with next, after which value, rewrite and feed act on the current frame.
 * When a frame fits the buffer they work on it in place through current_; otherwise they read from
 * the source at frame_pos_ and keep changes in patches_. The source is not written to in either
 * mode. reset must set the range before the first next, since count_ starts at 0.
 */
#include "frame_cursor.hpp"

#include <algorithm>

#include "format_ibt/part_cutter.hpp"
#include "gridlune/support/propagate.hpp"
#include "part_layout.hpp"

namespace gridlune::format_ibt::detail {

FrameCursor::FrameCursor(const ByteSource& source, const IbtStreamHeader& header,
                         std::span<std::uint8_t> buffer)
    : source_(source), header_(header), buffer_(buffer),
      buf_len_(static_cast<std::uint64_t>(header.bufLen)) {
  whole_ = buf_len_ <= buffer_.size();
  // A buffer of 1000 bytes and frames of 300 give 3 frames per read, with 100 bytes unused.
  per_read_ = whole_ ? buffer_.size() / buf_len_ : 0;
}

void FrameCursor::reset(std::uint64_t first, std::uint64_t count) {
  first_ = first;
  count_ = count;
  consumed_ = 0;
  loaded_begin_ = loaded_end_ = 0;
  patches_.clear();
}

std::expected<bool, std::string> FrameCursor::next() {
  if (consumed_ == count_)
    return false;
  const std::uint64_t frame = first_ + consumed_;
  if (whole_) {
    // The batch is used up. With 3 frames per read and 7 in the range, reads happen at consumed_
    // 0, 3 and 6, the last for one frame. A failed read returns before any counter moves, so the
    // next call tries the same frame again.
    if (consumed_ == loaded_end_) {
      const std::uint64_t n = std::min<std::uint64_t>(per_read_, count_ - consumed_);
      GL_TRY_RETURN(off, frame_offset(header_, frame));
      GL_TRY_RETURN(
          r, source_.read_exact_at(*off, buffer_.first(static_cast<std::size_t>(n * buf_len_))));
      loaded_begin_ = consumed_;
      loaded_end_ = consumed_ + n;
    }
    current_ = buffer_.subspan(static_cast<std::size_t>((consumed_ - loaded_begin_) * buf_len_),
                               static_cast<std::size_t>(buf_len_));
  } else {
    GL_TRY_RETURN(off, frame_offset(header_, frame));
    frame_pos_ = *off;
    // Patches belong to one frame; kept longer, they would alter the next.
    patches_.clear();
  }
  ++consumed_;
  return true;
}

std::expected<double, std::string> FrameCursor::value(const StreamChannel& ch) {
  if (whole_)
    return read_typed_value(current_, ch.offset, ch.type);
  std::uint8_t small[8] = {};
  GL_TRY_RETURN(width, load_small(ch, small));
  if (*width == 0)
    return 0.0;
  return read_typed_value(std::span(small, static_cast<std::size_t>(*width)), 0, ch.type);
}

std::expected<void, std::string> FrameCursor::rewrite(const StreamChannel& ch, double amount) {
  if (whole_) {
    subtract_offset(current_, ch.offset, ch.type, amount);
    return {};
  }
  Patch p;
  // The loaded bytes already include earlier patches, so rewriting one channel twice subtracts
  // both amounts.
  GL_TRY_RETURN(width, load_small(ch, p.bytes));
  if (*width == 0)
    return {};
  subtract_offset(std::span(p.bytes, static_cast<std::size_t>(*width)), 0, ch.type, amount);
  p.offset = ch.offset;
  p.width = *width;
  patches_.push_back(p);
  return {};
}

std::expected<void, std::string> FrameCursor::feed(platform::Md5& md5) {
  if (whole_) {
    md5.update(std::span<const std::uint8_t>(current_));
    return {};
  }
  std::uint64_t pos = 0;
  return stream_bytes(source_, frame_pos_, buf_len_, buffer_, [&](std::span<std::uint8_t> piece) {
    overlay(piece, pos);
    pos += piece.size();
    md5.update(std::span<const std::uint8_t>(piece));
  });
}

std::expected<std::int64_t, std::string> FrameCursor::load_small(const StreamChannel& ch,
                                                                 std::uint8_t* out) {
  if (!ibt_type_known(ch.type) || ch.offset < 0)
    return 0;
  const std::int64_t width = ibt_type_width(ch.type);
  if (static_cast<std::uint64_t>(ch.offset) > buf_len_ - static_cast<std::uint64_t>(width))
    return 0;
  const std::uint64_t at = frame_pos_ + static_cast<std::uint64_t>(ch.offset); // inside the frame
  GL_TRY_RETURN(r, source_.read_exact_at(at, std::span(out, static_cast<std::size_t>(width))));
  overlay(std::span(out, static_cast<std::size_t>(width)), static_cast<std::uint64_t>(ch.offset));
  return width;
}

void FrameCursor::overlay(std::span<std::uint8_t> piece, std::uint64_t pos) const {
  for (const Patch& p : patches_) {
    // For a piece of 50 bytes at 100 and a 4-byte patch at 148, lo is 148 and hi is 150: two bytes
    // go in here, the other two into the piece that starts at 150. Without overlap lo is not below
    // hi and nothing is copied.
    const std::uint64_t lo = std::max<std::uint64_t>(pos, static_cast<std::uint64_t>(p.offset));
    const std::uint64_t hi =
        std::min<std::uint64_t>(pos + piece.size(), static_cast<std::uint64_t>(p.offset + p.width));
    for (std::uint64_t i = lo; i < hi; ++i) {
      piece[static_cast<std::size_t>(i - pos)] = p.bytes[i - static_cast<std::uint64_t>(p.offset)];
    }
  }
}

} // namespace gridlune::format_ibt::detail

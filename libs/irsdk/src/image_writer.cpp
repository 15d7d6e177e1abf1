/*
 * Builds and updates a memory image in the layout that open_irsdk and wait_for_frame read.
 * place_image fixes where each region lies, the constructor writes the header and variable records
 * there, and the setters then change single regions. Readers may look at any time, so each update
 * writes its data first and releases the header word that announces it last. The image starts
 * disconnected, and wait_for_frame delivers nothing until set_connected(true).
 */
#include "irsdk/image_writer.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

namespace gridlune::irsdk {

using telemetry_layout::kBufEntriesOffset;
using telemetry_layout::kBufEntrySize;
using telemetry_layout::kHeaderSize;
using telemetry_layout::kMaxBufs;
using telemetry_layout::kVarHeaderSize;

namespace {

// Rounds up to a multiple of `to`, which must not be zero: 130 with 64 gives 192, and 128 stays
// 128.
std::size_t round_up(std::size_t v, std::size_t to) {
  return (v + to - 1) / to * to;
}

void store_word(std::uint8_t* p, std::int32_t v, int order) {
  __atomic_store_n(reinterpret_cast<std::int32_t*>(p), v, order);
}

} // namespace

// Lays out header, session info, variable records and frame buffers in that order. Buffers start
// on 64-byte boundaries: with buf_len 100, one at 1024 puts the next at 1152.
SdkImagePlacement place_image(const SdkImagePlan& plan) {
  SdkImagePlacement p;
  p.session_info_offset = kHeaderSize;
  p.var_header_offset = round_up(p.session_info_offset + plan.session_info_capacity, 16);
  std::size_t at = round_up(p.var_header_offset + plan.vars.size() * kVarHeaderSize, 64);
  const auto buf_len = static_cast<std::size_t>(std::max(plan.buf_len, 0));
  for (std::int32_t i = 0; i < std::clamp(plan.num_buf, 0, kMaxBufs); ++i) {
    p.buffer_offsets[i] = at;
    at = round_up(at + buf_len, 64);
  }
  p.total_size = at;
  return p;
}

// The image must hold at least the total_size that place_image gives for this plan. The placement
// is taken from plan_, since the parameter has been moved from by then.
SdkImageWriter::SdkImageWriter(std::span<std::uint8_t> image, SdkImagePlan plan)
    : image_(image), plan_(std::move(plan)), place_(place_image(plan_)) {
  std::fill(image_.begin(), image_.end(), std::uint8_t{0});
  IrsdkHeader h;
  h.ver = plan_.ver;
  h.status = 0;
  h.tick_rate = plan_.tick_rate;
  h.session_info_update = 0;
  h.session_info_len = static_cast<std::int32_t>(plan_.session_info_capacity);
  h.session_info_offset = static_cast<std::int32_t>(place_.session_info_offset);
  h.num_vars = static_cast<std::int32_t>(plan_.vars.size());
  h.var_header_offset = static_cast<std::int32_t>(place_.var_header_offset);
  // Written as planned, not clamped, so a plan with a negative or too large count yields a header
  // that validate_layout rejects.
  h.num_buf = plan_.num_buf;
  h.buf_len = plan_.buf_len;
  for (std::int32_t i = 0; i < std::clamp(plan_.num_buf, 0, kMaxBufs); ++i)
    h.buffers[static_cast<std::size_t>(i)] = {0,
                                              static_cast<std::int32_t>(place_.buffer_offsets[i])};
  telemetry_layout::encode_header(h, image_.first<kHeaderSize>());
  for (std::size_t i = 0; i < plan_.vars.size(); ++i)
    telemetry_layout::encode_var_header(
        plan_.vars[i],
        image_.subspan(place_.var_header_offset + i * kVarHeaderSize).first<kVarHeaderSize>());
}

void SdkImageWriter::set_session_info(std::string_view text) {
  std::uint8_t* region = image_.data() + place_.session_info_offset;
  const std::size_t n = std::min(text.size(), plan_.session_info_capacity);
  if (n > 0)
    std::memcpy(region, text.data(), n);
  // Clears what a longer earlier text left behind; text beyond the capacity has been cut.
  std::memset(region + n, 0, plan_.session_info_capacity - n);
  // Counts up even for an unchanged text, and wait_for_frame copies the region again whenever this
  // number differs from the one it saw.
  ++update_;
  store_word(image_.data() + 12, update_, __ATOMIC_RELEASE);
}

void SdkImageWriter::publish_frame(std::span<const std::uint8_t> frame, std::int32_t tick) {
  if (plan_.num_buf <= 0)
    return;
  const auto index = static_cast<std::size_t>(next_buffer_);
  // Buffers are used in turn, 0, 1, 2, 0 with three of them, so the one overwritten is the one
  // written longest ago.
  next_buffer_ = (next_buffer_ + 1) % std::clamp(plan_.num_buf, 1, kMaxBufs);
  std::uint8_t* entry = image_.data() + kBufEntriesOffset + kBufEntrySize * index;
  // A reader copying this buffer sees its tick change and drops the copy; the mark is below
  // every real tick, so no reader picks this buffer as the newest meanwhile.
  store_word(entry, INT_MIN, __ATOMIC_RELAXED);
  // Keeps the frame bytes from becoming visible before the mark; otherwise a reader could copy new
  // bytes and still see the old tick on both sides.
  std::atomic_thread_fence(std::memory_order_release);
  std::uint8_t* dest = image_.data() + place_.buffer_offsets[index];
  const auto len = static_cast<std::size_t>(std::max(plan_.buf_len, 0));
  const std::size_t n = std::min(frame.size(), len);
  if (n > 0)
    std::memcpy(dest, frame.data(), n);
  std::memset(dest + n, 0, len - n);
  // Released last, so a reader that acquires this tick also sees the whole frame, including the
  // zeros that fill up a short one.
  store_word(entry, tick, __ATOMIC_RELEASE);
}

void SdkImageWriter::set_connected(bool connected) {
  store_word(image_.data() + 4, connected ? 1 : 0, __ATOMIC_RELEASE);
}

} // namespace gridlune::irsdk

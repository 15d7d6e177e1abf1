/*
 * Converts the telemetry header between raw little-endian bytes and IrsdkHeader. Decoding and
 * encoding use the same fixed offsets, so a change on one side must be mirrored on the other.
 * Neither checks a length: the caller must pass memory that covers the header and its buffer
 * entries.
 */
#include "irsdk/layout.hpp"

#include <cstring>

namespace gridlune::irsdk {

// Builds the value by shifts, so host byte order and the alignment of p do not matter: bytes 2C 01
// 00 00 give 300.
std::int32_t load_i32(const std::uint8_t* p) noexcept {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

void store_i32(std::uint8_t* p, std::int32_t v) noexcept {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

IrsdkHeader decode_header(const std::uint8_t* b) noexcept {
  IrsdkHeader h;
  h.ver = load_i32(b + 0);
  h.status = load_i32(b + 4);
  h.tick_rate = load_i32(b + 8);
  h.session_info_update = load_i32(b + 12);
  h.session_info_len = load_i32(b + 16);
  h.session_info_offset = load_i32(b + 20);
  h.num_vars = load_i32(b + 24);
  h.var_header_offset = load_i32(b + 28);
  h.num_buf = load_i32(b + 32);
  h.buf_len = load_i32(b + 36);
  // Every slot of the array is decoded, whatever num_buf says.
  for (std::size_t i = 0; i < h.buffers.size(); ++i) {
    const std::uint8_t* e = b + kBufEntriesOffset + kBufEntrySize * i;
    h.buffers[i] = {load_i32(e), load_i32(e + 4)};
  }
  return h;
}

void encode_header(const IrsdkHeader& h, std::uint8_t* out) noexcept {
  // Bytes that no field covers, such as gaps between entries, come out as zero.
  std::memset(out, 0, kHeaderSize);
  store_i32(out + 0, h.ver);
  store_i32(out + 4, h.status);
  store_i32(out + 8, h.tick_rate);
  store_i32(out + 12, h.session_info_update);
  store_i32(out + 16, h.session_info_len);
  store_i32(out + 20, h.session_info_offset);
  store_i32(out + 24, h.num_vars);
  store_i32(out + 28, h.var_header_offset);
  store_i32(out + 32, h.num_buf);
  store_i32(out + 36, h.buf_len);
  for (std::size_t i = 0; i < h.buffers.size(); ++i) {
    std::uint8_t* e = out + kBufEntriesOffset + kBufEntrySize * i;
    store_i32(e, h.buffers[i].tick_count);
    store_i32(e + 4, h.buffers[i].offset);
  }
}

} // namespace gridlune::irsdk

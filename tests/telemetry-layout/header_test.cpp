/*
 * Checks the byte layout of two fixed binary headers. Known values are encoded into a buffer and
 * read back first by hand, through a small little-endian reader and memcpy, so a mistake shared by
 * encoder and decoder would still show. The round trips then cover the decoder, including its
 * refusal of input one byte too short.
 */
#include "telemetry_layout/header.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace gridlune::telemetry_layout {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The little-endian i32 at `at`, read by hand so that the test does not share the decoder.
std::int32_t i32(const Bytes& b, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[at]) | b[at + 1] << 8 |
                                   b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

Header sample_header() {
  Header h;
  h.ver = 2;
  h.status = 1;
  h.tick_rate = 60;
  h.session_info_update = 7;
  h.session_info_len = 4096;
  h.session_info_offset = 112;
  h.num_vars = 3;
  h.var_header_offset = 4208;
  h.num_buf = 3;
  // A negative length, a tick of -1 and the largest i32 are in the sample because encoder and
  // decoder must carry the bits unchanged, without any range check.
  h.buf_len = -5;
  h.buffers = {BufferEntry{100, 5000}, BufferEntry{101, 6000}, BufferEntry{-1, 7000},
               BufferEntry{2147483647, -8}};
  return h;
}

TEST(Header, FieldsLieWhereTheSimulatorWritesThem) {
  // Filled with 0xAA rather than zeros, so that a reserved byte the encoder fails to write shows
  // up below.
  Bytes b(112, 0xAA);
  encode_header(sample_header(), std::span<std::uint8_t, 112>(b.data(), 112));
  struct Field {
    std::size_t at;
    std::int32_t value;
  };
  // The buffer entries start at 48 and lie 16 bytes apart, so entry 3 has its two values at 48 + 3
  // * 16 = 96 and at 100.
  const Field fields[] = {{0, 2},    {4, 1},     {8, 60},  {12, 7},    {16, 4096},       {20, 112},
                          {24, 3},   {28, 4208}, {32, 3},  {36, -5},   {48, 100},        {52, 5000},
                          {64, 101}, {68, 6000}, {80, -1}, {84, 7000}, {96, 2147483647}, {100, -8}};
  for (const auto& f : fields)
    EXPECT_EQ(i32(b, f.at), f.value) << "at " << f.at;
  for (std::size_t at : {40u, 44u, 56u, 60u, 72u, 76u, 88u, 92u, 104u, 108u})
    EXPECT_EQ(i32(b, at), 0) << "reserved bytes at " << at << " are zeroed";
}

TEST(Header, DecodesWhatItEncodesAndNeedsAllItsBytes) {
  Bytes b(112);
  encode_header(sample_header(), std::span<std::uint8_t, 112>(b.data(), 112));
  const auto h = decode_header(b);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, sample_header());
  EXPECT_TRUE(h->connected());
  EXPECT_FALSE(decode_header(std::span(b).first(111)));
  EXPECT_FALSE(decode_header({}));
}

TEST(Header, ConnectedIsStatusBitZero) {
  // -2 has bit zero clear and -1 has it set, so neither a test for nonzero nor one for positive
  // would pass.
  for (const auto& [status, connected] :
       {std::pair{0, false}, {1, true}, {2, false}, {3, true}, {-1, true}, {-2, false}}) {
    Header h;
    h.status = status;
    EXPECT_EQ(h.connected(), connected) << status;
  }
}

TEST(DiskHeader, LiesInBytes112To143AndNeedsThemAll) {
  const DiskHeader d{1681113045, 0.5, 123.25, 9, 3371};
  Bytes b(144, 0);
  encode_disk_header(d, std::span<std::uint8_t, 32>(b.data() + 112, 32));
  std::int64_t date = 0;
  double end = 0;
  std::memcpy(&date, b.data() + 112, 8); // the build hosts are little-endian
  std::memcpy(&end, b.data() + 128, 8);
  EXPECT_EQ(date, 1681113045);
  EXPECT_EQ(end, 123.25);
  EXPECT_EQ(i32(b, 136), 9);
  EXPECT_EQ(i32(b, 140), 3371);
  // The encoder got just its 32 bytes, but the decoder takes the data from byte 0 and finds the
  // disk header at 112 itself.
  EXPECT_EQ(decode_disk_header(b), d);
  EXPECT_FALSE(decode_disk_header(std::span(b).first(143)));
}

} // namespace
} // namespace gridlune::telemetry_layout

/*
 * Builds small segments in memory and reads them back with read_irm_header and IrmRecordCursor.
 * The header has to be read first, since its header_len tells the cursor where the records start.
 * Damaged copies then show which error each kind of damage gives.
 */
#include "format_irm/reader.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "format_irm/layout.hpp"

namespace gridlune::format_irm {
namespace {

// The header takes 26 + 144 + 2 = 172 bytes and each record 24 + 4 = 28. `cut` drops that many
// bytes from the end, which leaves the last record incomplete.
std::vector<std::uint8_t> segment(int records, std::size_t cut = 0) {
  IrmLayout layout{{{"Speed", "d", "m/s", 4, 0, 1, false}}, {'a', 'b'}, 2, 60};
  auto b = write_irm_header(layout);
  for (int i = 0; i < records; ++i) {
    const auto r = encode_frame_record({{1, 2, 3, 4},
                                        static_cast<std::uint64_t>(i),
                                        1000u + static_cast<std::uint64_t>(i),
                                        static_cast<std::uint32_t>(7 + i)});
    b.insert(b.end(), r.begin(), r.end());
  }
  b.resize(b.size() - cut);
  return b;
}

TEST(IrmReader, ReadsTheHeaderAndEveryRecord) {
  const auto b = segment(3);
  const auto h = read_irm_header(b);
  ASSERT_TRUE(h) << h.error().to_string();
  EXPECT_EQ(h->header_len, 26u + 144u + 2u);
  EXPECT_EQ(h->layout.var_headers[0].unit, "m/s");
  IrmRecordCursor cursor(b, h->header_len);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto r = cursor.next();
    // Two checks in one: the read did not fail, and there was a record.
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->tick, 7 + i);
    EXPECT_EQ((*r)->payload.size(), 4u);
  }
  // The end of the data is a successful result without a record, not an error.
  EXPECT_EQ(cursor.next(), std::nullopt);
}

TEST(IrmReader, HeaderOnlyIsEmptyAndACutRecordIsTruncated) {
  const auto only = segment(0);
  const auto h = read_irm_header(only);
  ASSERT_TRUE(h);
  IrmRecordCursor empty(only, h->header_len);
  EXPECT_EQ(empty.next(), std::nullopt);
  const auto cut = segment(2, 3);
  // The header length of the other segment can be reused because both headers come from the same
  // layout. With 3 bytes cut, the second record has its 24 header bytes but only 1 of 4 payload
  // bytes.
  IrmRecordCursor c(cut, h->header_len);
  ASSERT_TRUE(c.next());
  const auto last = c.next();
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().to_string(), "truncated data");
}

TEST(IrmReader, HostileHeadersGiveTheirErrors) {
  auto b = segment(1);
  auto bad = b;
  bad[0] = 'X';
  EXPECT_EQ(read_irm_header(bad).error().to_string(), "not an IRME file (bad magic)");
  bad = b;
  bad[4] = 2;
  EXPECT_EQ(read_irm_header(bad).error().to_string(), "unsupported format version 2");
  // 20 bytes end inside the fixed 26; the 100 bytes tried below end inside the variable entry.
  EXPECT_EQ(
      read_irm_header(std::vector<std::uint8_t>(b.begin(), b.begin() + 20)).error().to_string(),
      "truncated data");
  bad = b;
  // 255 variables would need 26 + 255 × 144 + 2 = 36748 bytes, while the header still says 172.
  bad[18] = 0xff; // var_count no longer matches header_len
  EXPECT_EQ(read_irm_header(bad).error().kind, IrmError::Kind::InvalidHeader);
  EXPECT_EQ(
      read_irm_header(std::vector<std::uint8_t>(b.begin(), b.begin() + 100)).error().to_string(),
      "truncated data");
}

} // namespace
} // namespace gridlune::format_irm

/*
 * Compares the hex digests of fixed texts with known values, then checks that piecewise hashing
 * matches one call over the whole text.
 */
#include "gridlune/platform/md5.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gridlune::platform {
namespace {

TEST(Md5, KnownDigests) {
  // RFC 1321 test suite.
  EXPECT_EQ(md5_hex(std::string_view("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex(std::string_view("12345678901234567890123456789012345678901234567890123456789"
                                     "012345678901234567890")),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, StreamingEqualsOneShotAndResets) {
  const std::string text(100000, 'x');
  Md5 md5;
  // 333 does not divide 100000, so `substr` clips the last piece to 100 characters.
  for (std::size_t i = 0; i < text.size(); i += 333)
    md5.update(std::string_view(text).substr(i, 333));
  EXPECT_EQ(to_hex(md5.finish()), md5_hex(std::string_view(text)));
  // The same object is used again, so `finish()` must have returned it to its starting state.
  md5.update(std::string_view("abc"));
  EXPECT_EQ(to_hex(md5.finish()), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
} // namespace gridlune::platform

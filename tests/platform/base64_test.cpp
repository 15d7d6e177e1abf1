/*
 * Checks base64 encoding and strict decoding in both alphabets, with and without padding. One
 * table of known pairs is run through the encoder and the decoder, so each vector has to survive
 * both directions. A second table holds texts that the decoder must refuse rather than repair.
 */
#include "gridlune/platform/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gridlune::platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64, EncodesTheRfcVectorsInBothAlphabets) {
  struct Case {
    std::string_view plain, padded, bare;
  };
  // Lengths 0 to 6 cover each remainder of three: one byte left over gives two characters and
  // "==", two give three characters and "=", none gives no padding.
  const Case cases[] = {{"", "", ""},
                        {"f", "Zg==", "Zg"},
                        {"fo", "Zm8=", "Zm8"},
                        {"foo", "Zm9v", "Zm9v"},
                        {"foob", "Zm9vYg==", "Zm9vYg"},
                        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                        {"foobar", "Zm9vYmFy", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes(c.plain)), c.padded);
    EXPECT_EQ(base64_encode(bytes(c.plain), Base64Alphabet::UrlSafe, false), c.bare);
    EXPECT_EQ(base64_decode(c.padded, Base64Alphabet::Standard, Base64Padding::Required),
              bytes(c.plain));
    EXPECT_EQ(base64_decode(c.bare, Base64Alphabet::UrlSafe, Base64Padding::Forbidden),
              bytes(c.plain));
  }
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the two places where the alphabets
  // differ.
  const std::vector<std::uint8_t> high{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64_encode(high), "+/+/");
  EXPECT_EQ(base64_encode(high, Base64Alphabet::UrlSafe), "-_-_");
}

TEST(Base64, DecodingIsStrict) {
  struct Case {
    std::string_view text;
    Base64Alphabet alphabet;
    Base64Padding padding;
  };
  // For the spare bits: "Zg" holds the byte of "f" plus four zero bits, while "Zh" sets the last
  // of them and would otherwise decode to the same byte.
  const Case refused[] = {
      {"Zg==", Base64Alphabet::UrlSafe, Base64Padding::Forbidden},    // padding
      {"Zg", Base64Alphabet::UrlSafe, Base64Padding::Required},       // missing padding
      {"Zg=", Base64Alphabet::UrlSafe, Base64Padding::Required},      // short padding
      {"Zh==", Base64Alphabet::Standard, Base64Padding::Required},    // non-zero spare bits
      {"Z", Base64Alphabet::UrlSafe, Base64Padding::Forbidden},       // impossible length
      {"-_-_", Base64Alphabet::Standard, Base64Padding::Required},    // other alphabet
      {"+/+/", Base64Alphabet::UrlSafe, Base64Padding::Forbidden},    // other alphabet
      {"Zm9v\n", Base64Alphabet::Standard, Base64Padding::Forbidden}, // white space
      {"Zm=v", Base64Alphabet::Standard, Base64Padding::Required},    // padding inside
  };
  for (const auto& c : refused)
    EXPECT_FALSE(base64_decode(c.text, c.alphabet, c.padding)) << c.text;
}

} // namespace
} // namespace gridlune::platform

// A fixed signature made with a key of the tests (never the program's): the same verdicts on
// every system, whichever library checks Ed25519 there.
#include <gtest/gtest.h>

#include "gridlune/platform/minisign.hpp"

namespace gridlune::platform {
namespace {

constexpr std::string_view kKey = "untrusted comment: minisign public key of the test vector\n"
                                  "RWRHTFRFU1QwMXVcTLklbKfNxKz9xs/u2oSQF+W5+VFOmRkb1n4LDUJ2\n";
constexpr std::string_view kData = "GridLune update test vector";
constexpr std::string_view kPrehashed =
    "untrusted comment: signature of the test vector\n"
    "RURHTFRFU1QwMXLwn4g/I8e7NZ62M7gknlB/2UCcvSl+kJT4RYfOnGtdLXqrqFCFrJPF8XpyE0QZw9us6VjqMAIJZmay"
    "AnfO3QI=\n"
    "trusted comment: timestamp:1700000000\tfile:gridlune-pc.tar.gz\n"
    "WUWXd4uCJTuHzoN5uXojIgYzn2OnfQdaF51fbZ8FBX9GFOTCWgNg75H0ACuMgaqxLwaU+8Tzn7xPkLaH+dMuCQ==\n";
constexpr std::string_view kLegacy =
    "untrusted comment: signature of the test vector\n"
    "RWRHTFRFU1QwMW/J0w48z6JUg07re7pQyBwMSevYE7hFILx4qEtpVbNYVx+jcaylG2XlCpCeJLebbISHMJ8NC3ys3421"
    "Ns6yIgE=\n"
    "trusted comment: timestamp:1700000000\tfile:gridlune-pc.tar.gz\n"
    "Np6WJ1/6ivTYHZ9/BaeVeVcuKS9OSUJ4a2/MKCdecBIWwfHVF5ZTgoRSO1rwzlCTHyeWENKwyOoxTnq4gDDQBg==\n";

// The span views the text's own memory and copies nothing, so the text must outlive it; the string
// literals passed here do.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each signature must accept the data once and then be refused twice, with a different error for
// altered data than for an altered comment.
TEST(MinisignVector, VerifiesAndRefusesTheSameEverywhere) {
  auto key = parse_minisign_public_key(kKey);
  ASSERT_TRUE(key) << key.error();
  for (const std::string_view sig : {kPrehashed, kLegacy}) {
    auto ok = verify_minisign(*key, bytes(kData), sig);
    EXPECT_TRUE(ok) << ok.error();
    // Only the last letter differs, 'r' against 'R'. The length stays the same, so the refusal has
    // to come from the content.
    EXPECT_EQ(verify_minisign(*key, bytes("GridLune update test vectoR"), sig).error(),
              "the signature does not match the data");
    std::string comment(sig);
    // Changes one digit, so the timestamp 1700000000 reads 2700000000. The data and the signature
    // lines stay as they were, so the error must name the comment and not the data.
    comment.replace(comment.find("1700000000"), 1, "2");
    EXPECT_EQ(verify_minisign(*key, bytes(kData), comment).error(),
              "the signature's trusted comment was altered");
  }
}

} // namespace
} // namespace gridlune::platform

/*
 * Passes texts through mask_secrets together with a fixed list of known secret values and compares
 * the whole result. Exact comparison catches both a secret left in and ordinary text lost around
 * it.
 */
#include "gridlune/core/analytics/secret_mask.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace gridlune::core::analytics {
namespace {

// Rows where text and expected are equal guard against masking too much.
struct MaskCase {
  const char* name;
  std::string text;
  std::string expected;
  friend void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }
};

class MaskTable : public ::testing::TestWithParam<MaskCase> {};

// The same known values go with every row, so no other row may contain one by accident. "short" is
// in the list only to show that a known value of five characters is left alone.
TEST_P(MaskTable, MasksSecretsAndKeepsTheRest) {
  const std::vector<std::string> known{"access-0123456789", "refresh-abcdefghij", "short"};
  EXPECT_EQ(mask_secrets(GetParam().text, known), GetParam().expected);
}

// Used in three surroundings: before an ampersand, at the end of the text and inside an
// Authorization header.
const std::string kJwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0In0."
                         "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

// Each kind of value has its own end: a header value runs to the line end, a query value to the
// ampersand, and a JSON string to its closing quote, past an escaped one. A field name with no
// value after it stays as it is. Where a header, a bearer credential and a JWT overlap, a single
// *** is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskTable,
    ::testing::Values(
        MaskCase{"NothingSecret", "加载失败: Cannot read properties of undefined (reading 'x')",
                 "加载失败: Cannot read properties of undefined (reading 'x')"},
        MaskCase{"KnownValues", "tokens access-0123456789 and refresh-abcdefghij!",
                 "tokens *** and ***!"},
        MaskCase{"ShortKnownValueIgnored", "a short word", "a short word"},
        MaskCase{"AuthorizationHeaderLine", "GET /x\nAuthorization: Bearer abc.def\nAccept: */*",
                 "GET /x\nAuthorization: ***\nAccept: */*"},
        MaskCase{"AuthorizationJsonMember", R"({"authorization":"Basic dXNlcjpwYXNz","a":1})",
                 R"({"authorization":"***","a":1})"},
        MaskCase{"AuthorizationWordAlone", "authorization failed", "authorization failed"},
        MaskCase{"BearerCredential", "sent bearer abc-DEF_123.x~y+z/w= then",
                 "sent bearer *** then"},
        MaskCase{"Jwt", "token=" + kJwt + "&x=1", "token=***&x=1"},
        MaskCase{"JwtAlone", "expired: " + kJwt, "expired: ***"},
        MaskCase{"JwtWithEmptySignature", "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0. end", "*** end"},
        MaskCase{"NotAJwt", "see eyJ.only one dot", "see eyJ.only one dot"},
        MaskCase{"AccessTokenJsonMember", R"({"accessToken": "abc\"def", "user":null})",
                 R"({"accessToken": "***", "user":null})"},
        MaskCase{"RefreshTokenQuery", "/login/refresh?refresh_token=xyz&lang=zh",
                 "/login/refresh?refresh_token=***&lang=zh"},
        MaskCase{"PasswordField", "password: hunter2", "password: ***"},
        MaskCase{"TokenWordInProse", "refreshToken expired", "refreshToken expired"},
        MaskCase{"OverlappingFindsMaskOnce", "Authorization: Bearer " + kJwt,
                 "Authorization: ***"}),
    [](const auto& tc) { return std::string(tc.param.name); });

} // namespace
} // namespace gridlune::core::analytics

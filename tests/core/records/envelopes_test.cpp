// The hub service's reply envelopes: both forms of FsResponse and ApiResponse.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "gridlune/core/records/envelopes.hpp"
#include "gridlune/records/text_reader.hpp"

namespace gridlune::records {
namespace {

// Checks how the hub's reply envelopes are read from JSON text, and the exact message and position
// when reading fails. The two FsResponse forms differ in their payload and in whether code is a
// member, so the same body can fill one and be partly skipped by the other. ApiResponse is
// smaller, with a success flag and optional data. Tables pair a body with an expected record or
// error, and the field lookup is checked at compile time.
static_assert(fs_response_field("success") == FsResponseField::Success);
static_assert(fs_response_field("code") == FsResponseField::Code);
static_assert(fs_response_field("message") == FsResponseField::Message);
static_assert(fs_response_field("data") == FsResponseField::Data);
// The lookup is case-sensitive, so a capitalised name falls through to Other, the result for a key
// that is no member.
static_assert(fs_response_field("Success") == FsResponseField::Other);
// The key field belongs to the upload payload inside data, not to the envelope, so it is Other at
// this level.
static_assert(fs_response_field("key") == FsResponseField::Other);

// The unnamed namespace keeps this helper local to its source file, so the same name in another
// test does not clash. A parse failure is recorded, and a default Value is returned instead of
// dereferencing an empty result.
Value parsed(std::string_view text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value{};
}

// Builds the expected reply. An empty optional leaves its member absent, which is also what null
// in the body must give. The code is a whole JSON value, so a number, string, boolean, array or
// object can stand there.
IbtFsResponse ibt_reply(bool success, std::optional<Value> code, std::optional<std::string> message,
                        std::optional<std::string> key) {
  IbtFsResponse r;
  r.success = success;
  r.code = std::move(code);
  r.message = std::move(message);
  // Without a key the data member stays empty. An empty string would still create an UploadKey, so
  // the two cases remain distinct.
  if (key)
    r.data = UploadKey{*key};
  return r;
}

TEST(FsResponseIbtForm, ReadsReplies) {
  struct Case {
    std::string_view text;
    IbtFsResponse reply;
  };
  // The object code is written with b before a in the body and a before b in the expected value,
  // so the comparison does not depend on key order. In array form the order is success, code,
  // message, data, and the payload may itself be an array, as ["k"] is.
  const Case cases[] = {
      {R"({"success":true,"data":{"key":"ibt/2024/abc.ibt"}})",
       ibt_reply(true, {}, {}, "ibt/2024/abc.ibt")},
      {R"({"success":false,"code":40001,"message":"文件已存在","data":null})",
       ibt_reply(false, Value::number(std::uint64_t{40001}), "文件已存在", {})},
      {R"({"success":false,"code":"E_DUP"})", ibt_reply(false, Value::string("E_DUP"), {}, {})},
      {R"({"success":false,"code":-1.5})", ibt_reply(false, Value::number(-1.5), {}, {})},
      {R"({"success":false,"code":true})", ibt_reply(false, Value::boolean(true), {}, {})},
      {R"({"success":false,"code":[1,"a"]})", ibt_reply(false, parsed(R"([1,"a"])"), {}, {})},
      {R"({"success":false,"code":{"b":1,"a":{}}})",
       ibt_reply(false, parsed(R"({"a":{},"b":1})"), {}, {})},
      {R"({"success":false,"code":null,"message":null})", ibt_reply(false, {}, {}, {})},
      // Keys of no member are skipped, whatever their value.
      {R"({"traceId":"t","success":true,"Data":5,"data":{"key":"k","size":1}})",
       ibt_reply(true, {}, {}, "k")},
      {R"([true,0,"ok",{"key":"k"}])", ibt_reply(true, Value::number(std::uint64_t{0}), "ok", "k")},
      {R"([true,null,null,["k"]])", ibt_reply(true, {}, {}, "k")},
      {" {\"success\":true}\r\n", ibt_reply(true, {}, {}, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IbtFsResponse::from_json(c.text), c.reply);
  }
  // The failure text of an upload shows the code as its compact JSON text.
  const auto r = IbtFsResponse::from_json(R"({"success":false,"code":{ "b" : [1, 2.50] }})");
  // Both conditions must hold before the code is dereferenced below, so a failure has to end the
  // test here.
  ASSERT_TRUE(r.has_value() && r->code.has_value());
  // The code is written from its parsed value, not copied from the body, so the blanks vanish and
  // 2.50 becomes 2.5.
  EXPECT_EQ(to_compact(*r->code), R"({"b":[1,2.5]})");
}

TEST(FsResponseIrmForm, ReadsReplies) {
  IrmFsResponse ok;
  ok.success = true;
  ok.data = PutData{"seg-77"};
  // The success flag is left at its default, which the cases below need to be false.
  IrmFsResponse refused;
  refused.message = "quota";

  struct Case {
    std::string_view text;
    IrmFsResponse reply;
  };
  // Without code the array form has three positions: success, message, data. A body written for
  // the four-element form would put its values in the wrong places.
  const Case cases[] = {
      {R"({"success":true,"data":{"id":"seg-77"}})", ok},
      // This form has no `code`: the key is skipped like any other.
      {R"({"success":true,"code":200,"message":null,"data":{"id":"seg-77"}})", ok},
      {R"({"code":{"x":[1]},"success":false,"message":"quota"})", refused},
      {R"([true,null,{"id":"seg-77"}])", ok},
      {R"([false,"quota",null])", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IrmFsResponse::from_json(c.text), c.reply);
  }
}

struct FaultCase {
  std::string_view text;
  std::string_view error;
};

TEST(FsResponseForm, FaultsWithPositions) {
  const FaultCase ibt[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"<html><body>502</body></html>", "expected value at line 1 column 1"},
      {R"({"success":1,"data":{"key":"k"}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {R"({"success":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"success":null})", "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"code":0,"message":"m","data":{"key":"k"}})",
       "missing field `success` at line 1 column 43"},
      {R"({"success":true,"data":{}})", "missing field `key` at line 1 column 25"},
      {R"({"success":true,"data":"k"})",
       "invalid type: string \"k\", expected struct UploadKey at line 1 column 26"},
      {"[true,null,null]",
       "invalid length 3, expected struct FsResponse with 4 elements at line 1 column 16"},
      {R"({"success":true,"message":5})",
       "invalid type: integer `5`, expected a string at line 1 column 27"},
      {R"({"success":true,"code":null,"code":1})", "duplicate field `code` at line 1 column 34"},
      {R"({"success":true,"data":{"key":"a","key":"b"}})",
       "duplicate field `key` at line 1 column 39"},
      {R"({"success":true,"data":{"key":"k"},"x":1])", "expected `,` or `}` at line 1 column 41"},
      {R"({"success":true,"code":[1,}})", "expected value at line 1 column 27"},
      {"{\"success\":true}\n<!-- -->", "trailing characters at line 2 column 1"},
  };
  for (const auto& c : ibt) {
    SCOPED_TRACE(c.text);
    const auto r = IbtFsResponse::from_json(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  // Too few elements give a length error at the closing bracket, but one too many is reported as
  // trailing characters where the extra element starts, column 23. A first message of null still
  // counts as seen, so the second is a duplicate.
  const FaultCase irm[] = {
      {R"({"success":true,"data":{}})", "missing field `id` at line 1 column 25"},
      {R"({"success":true,"data":{"id":42}})",
       "invalid type: integer `42`, expected a string at line 1 column 31"},
      {"[true]", "invalid length 1, expected struct FsResponse with 3 elements at line 1 column 6"},
      {R"([true,null,{"id":"x"},1])", "trailing characters at line 1 column 23"},
      {R"({"success":true,"data":[]})",
       "invalid length 0, expected struct PutData with 1 element at line 1 column 25"},
      {R"({"message":null,"success":true,"message":"m"})",
       "duplicate field `message` at line 1 column 40"},
  };
  for (const auto& c : irm) {
    SCOPED_TRACE(c.text);
    const auto r = IrmFsResponse::from_json(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ApiResponseForm, ReadsRepliesAndFaults) {
  ApiResponse bare;
  bare.success = true;
  ApiResponse accepted = bare;
  // The largest u64, 2^64 - 1, must survive unchanged. Reading it through a double would round it
  // to 2^64.
  accepted.data = AcceptedData{18446744073709551615u};
  ApiResponse refused;

  struct Case {
    std::string_view text;
    ApiResponse reply;
  };
  // The keys message, dropped and code are no members of these records and are skipped. The
  // refused reply therefore equals a default ApiResponse, even though the body carries a code.
  const Case cases[] = {
      {R"({"success":true})", bare},
      {R"({"success":true,"data":null,"message":"ok"})", bare},
      {R"({"success":true,"data":{"accepted":18446744073709551615,"dropped":2}})", accepted},
      {R"([true,[18446744073709551615]])", accepted},
      {R"({"success":false,"code":429})", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ApiResponse::from_json(c.text), c.reply);
  }

  // The success flag is required even when data is complete, and accepted is required once data is
  // an object. A count given as the string "3" is not converted.
  const FaultCase faults[] = {
      {R"({"success":true,"data":{"accepted":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 37"},
      {R"({"success":true,"data":{"accepted":2.5}})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 38"},
      {R"({"success":true,"data":{"accepted":"3"}})",
       "invalid type: string \"3\", expected u64 at line 1 column 38"},
      {R"({"success":true,"data":{}})", "missing field `accepted` at line 1 column 25"},
      {R"({"data":{"accepted":1}})", "missing field `success` at line 1 column 23"},
      {"[true]", "invalid length 1, expected struct ApiResponse with 2 elements at line 1 "
                 "column 6"},
      {R"({"success":true,"data":[]})",
       "invalid length 0, expected struct AcceptedData with 1 element at line 1 column 25"},
      {R"({"success":true,"data":true})",
       "invalid type: boolean `true`, expected struct AcceptedData at line 1 column 27"},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.text);
    const auto r = ApiResponse::from_json(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

} // namespace
} // namespace gridlune::records

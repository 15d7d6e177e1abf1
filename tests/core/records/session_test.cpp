// The login session (session.json), its user record and the token refresh reply.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "gridlune/core/records/session.hpp"
#include "gridlune/records/args.hpp"
#include "gridlune/records/text_reader.hpp"

namespace gridlune::records {
namespace {

// Turns a literal into a parsed value for the value reader tests. EXPECT is used because the
// ASSERT macros return without a value and so cannot stand in a function that returns one. After a
// failed parse the caller goes on with an empty Value, and the offending text is in the failure
// message.
Value parsed(std::string_view text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value{};
}

// A user with every field set, given in declaration order because this is aggregate
// initialization. Moving a field in UserModel would shift these values. The quotes and Chinese
// characters in the nickname test escaping: quotes are escaped on output, while the UTF-8 text
// passes through unchanged.
UserModel full_user() {
  return UserModel{"u-1001",
                   "driver@example.com",
                   "张三 \"fast\"",
                   "https://cdn.example.com/a/b.png",
                   123456,
                   1,
                   "2024-05-01 10:00:00",
                   2,
                   "2025-05-01",
                   -3,
                   "2024-06-01T08:00:00Z",
                   "10.0.0.1"};
}

// Every optional text none; a negative iRacing id keeps its sign.
UserModel bare_user() {
  // Fields not set here keep their defaults, which the expected texts show as 0 for numbers and
  // null for optional texts. The reader tests compare with this user, so changing a default
  // changes those results too.
  UserModel u;
  u.user_id = "u";
  u.ir_id = -42;
  return u;
}

// The refresh token holds one slash and one backslash. On output the slash stays as it is and the
// backslash is doubled, giving r/3f9\\x in the JSON text.
SessionModel full_session() {
  return SessionModel{"eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjE3MDAwMDAwMDB9.c2ln", "r/3f9\\x",
                      full_user()};
}

// One session with its two expected texts, compact and indented.
struct SessionCase {
  const char* name;
  SessionModel session;
  std::string_view compact;
  std::string_view pretty;
};

TEST(SessionModelForm, WritesBothLayoutsAndReadsBack) {
  // The indented texts are raw string literals, so their line breaks and two-space steps are part
  // of the expected value. Reindenting this table would make the test fail.
  const SessionCase cases[] = {
      {"full", full_session(),
       R"({"accessToken":"eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjE3MDAwMDAwMDB9.c2ln",)"
       R"("refreshToken":"r/3f9\\x","user":{"userId":"u-1001","email":"driver@example.com",)"
       R"("nickName":"张三 \"fast\"","avatarUrl":"https://cdn.example.com/a/b.png",)"
       R"("irId":123456,"bindStatus":1,"bindTime":"2024-05-01 10:00:00","memberType":2,)"
       R"("memberExpire":"2025-05-01","status":-3,"lastLoginTime":"2024-06-01T08:00:00Z",)"
       R"("lastLoginIp":"10.0.0.1"}})",
       R"({
  "accessToken": "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjE3MDAwMDAwMDB9.c2ln",
  "refreshToken": "r/3f9\\x",
  "user": {
    "userId": "u-1001",
    "email": "driver@example.com",
    "nickName": "张三 \"fast\"",
    "avatarUrl": "https://cdn.example.com/a/b.png",
    "irId": 123456,
    "bindStatus": 1,
    "bindTime": "2024-05-01 10:00:00",
    "memberType": 2,
    "memberExpire": "2025-05-01",
    "status": -3,
    "lastLoginTime": "2024-06-01T08:00:00Z",
    "lastLoginIp": "10.0.0.1"
  }
})"},
      {"no user", SessionModel{}, R"({"accessToken":"","refreshToken":"","user":null})",
       "{\n  \"accessToken\": \"\",\n  \"refreshToken\": \"\",\n  \"user\": null\n}"},
      {"user without optional texts", SessionModel{"a", "r", bare_user()},
       R"({"accessToken":"a","refreshToken":"r","user":{"userId":"u","email":null,)"
       R"("nickName":null,"avatarUrl":null,"irId":-42,"bindStatus":0,"bindTime":null,)"
       R"("memberType":0,"memberExpire":null,"status":0,"lastLoginTime":null,)"
       R"("lastLoginIp":null}})",
       R"({
  "accessToken": "a",
  "refreshToken": "r",
  "user": {
    "userId": "u",
    "email": null,
    "nickName": null,
    "avatarUrl": null,
    "irId": -42,
    "bindStatus": 0,
    "bindTime": null,
    "memberType": 0,
    "memberExpire": null,
    "status": 0,
    "lastLoginTime": null,
    "lastLoginIp": null
  }
})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // serialize and to_json have to give the same compact text. Reading either layout back must
    // then yield an equal session, which shows that whitespace between tokens carries no meaning.
    EXPECT_EQ(c.session.serialize(), c.compact);
    EXPECT_EQ(c.session.to_json(), c.compact);
    EXPECT_EQ(c.session.serialize_pretty(), c.pretty);
    EXPECT_EQ(SessionModel::from_json(c.pretty), c.session);
    EXPECT_EQ(SessionModel::from_json(c.compact), c.session);
  }
  // get_session's reply without a stored session.
  EXPECT_EQ(to_json(std::optional<SessionModel>{}), "null");
  // An optional that holds a default session is written as an object with empty tokens, so callers
  // can tell it from no session at all, which is null.
  EXPECT_EQ(to_json(std::optional<SessionModel>{SessionModel{}}),
            R"({"accessToken":"","refreshToken":"","user":null})");
}

// A text and the session it has to produce, for inputs that the writer itself would not emit in
// that form.
struct ReadCase {
  std::string_view text;
  SessionModel session;
};

TEST(SessionModelForm, ReadsOptionalUserArrayFormsAndSkipsUnknownKeys) {
  UserModel max_user = bare_user();
  // Written as a subtraction because the minus sign is not part of a literal: 9223372036854775808
  // does not fit a signed 64-bit integer, so negating it would not give the lowest value directly.
  // The member_type limit below follows the same pattern for 32 bits.
  max_user.ir_id = -9223372036854775807 - 1;
  max_user.bind_status = 2147483647;
  max_user.member_type = -2147483647 - 1;
  // An absent user and a null user read the same. Key order does not matter, and unknown keys are
  // skipped together with their nested values. Matching is by exact case, so "User" is one of
  // those unknown keys and its object is not read as a user. Array forms take fields by position:
  // the user array needs its 12 elements, with null holding the place of each absent text.
  const ReadCase cases[] = {
      {R"({"accessToken":"a","refreshToken":"r","user":null})", SessionModel{"a", "r", {}}},
      {R"({"refreshToken":"r","accessToken":"a"})", SessionModel{"a", "r", {}}},
      {R"({"accessToken":"a","refreshToken":"r","expiresIn":3600,"User":{"x":1},"user":null})",
       SessionModel{"a", "r", {}}},
      {R"({"accessToken":"a","refreshToken":"r","user":{"status":0,"memberType":0,)"
       R"("bindStatus":0,"irId":-42,"userId":"u"}})",
       SessionModel{"a", "r", bare_user()}},
      {R"({"accessToken":"a","refreshToken":"r","user":{"userId":"u","irId":-9223372036854775808,)"
       R"("bindStatus":2147483647,"memberType":-2147483648,"status":0,"email":null}})",
       SessionModel{"a", "r", max_user}},
      {R"(["a","r",null])", SessionModel{"a", "r", {}}},
      {R"(["a","r",["u",null,null,null,-42,0,null,0,null,0,null,null]])",
       SessionModel{"a", "r", bare_user()}},
      {"\r\n {\"accessToken\":\"a\",\"refreshToken\":\"r\"}\n\n", SessionModel{"a", "r", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SessionModel::from_json(c.text), c.session);
  }
}

// A text and the exact error expected for it. The text reader's errors end with a position; the
// value reader's errors, tested with the same type, carry none.
struct FaultCase {
  std::string_view text;
  std::string_view error;
};

TEST(SessionModelForm, TextFaultsWithPositions) {
  // Columns follow the point where reading stopped. A missing field is noticed at the closing
  // brace, so {"accessToken":"a","user":null} fails at column 31, its length. A wrong value is
  // reported at its last character, as with null ending at column 19. A duplicate is reported at
  // the end of the second key, before its value. When several required fields are missing, the
  // first in record order is named: userId comes before status.
  const FaultCase cases[] = {
      {R"({"accessToken":"a","refreshToken":"r","user":{"userId":"u","bindStatus":0,)"
       R"("memberType":0,"status":0}})",
       "missing field `irId` at line 1 column 100"},
      {R"({"accessToken":"a","refreshToken":"r","user":{"irId":1,"bindStatus":0,"memberType":0}})",
       "missing field `userId` at line 1 column 85"},
      {R"({"accessToken":"a","refreshToken":"r","user":{"userId":"u","irId":"123"}})",
       "invalid type: string \"123\", expected i64 at line 1 column 71"},
      {R"({"accessToken":"a","refreshToken":"r","user":{"userId":"u","irId":1.5}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 69"},
      {R"({"accessToken":"a","refreshToken":"r","user":{"userId":"u","irId":1,)"
       R"("bindStatus":2147483648}})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 91"},
      {R"({"accessToken":"a","refreshToken":"r","user":{"userId":"u","irId":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 85"},
      {R"({"accessToken":"a","refreshToken":"r","user":{"userId":"u","irId":-9223372036854775809}})",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 86"},
      {R"({"accessToken":"a","refreshToken":"r","user":{"UserId":"u","irId":1,"bindStatus":0,)"
       R"("memberType":0,"status":0}})",
       "missing field `userId` at line 1 column 109"},
      {R"({"accessToken":"a","refreshToken":"r","user":{"userId":"u","status":0,"status":1}})",
       "duplicate field `status` at line 1 column 78"},
      {R"(["a","r"])",
       "invalid length 2, expected struct SessionModel with 3 elements at line 1 column 9"},
      {R"(["a","r",["u",null,null,null,1,0,null,0,null,0,null]])",
       "invalid length 11, expected struct UserModel with 12 elements at line 1 column 52"},
      {R"({"accessToken":"a","user":null})", "missing field `refreshToken` at line 1 column 31"},
      {R"({"accessToken":"a","refreshToken":"r","user":5})",
       "invalid type: integer `5`, expected struct UserModel at line 1 column 46"},
      {R"({"accessToken":null,"refreshToken":"r"})",
       "invalid type: null, expected a string at line 1 column 19"},
      {"{\n  \"accessToken\": \"a\",\n  \"refreshToken\": \"r\",\n  \"user\": {\n    \"userId\": "
       "\"u\",\n    \"irId\": 1,\n    \"bindStatus\": 0,\n    \"memberType\": 0\n  }\n}",
       "missing field `status` at line 9 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = SessionModel::from_json(c.text);
    // Success is ruled out first, because error() has a meaning only for a failed result.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The `user` argument of save_session, read from the interface's parsed value.
TEST(UserModelForm, ValueReader) {
  // The value reader follows the text reader's rules for shape: an unknown key such as "x" is
  // skipped, absent optional texts stay empty, and the 12-element array form is accepted.
  EXPECT_EQ(UserModel::from_value(parsed(
                R"({"userId":"u","irId":-42,"bindStatus":0,"memberType":0,"status":0,"x":[]})")),
            bare_user());
  EXPECT_EQ(UserModel::from_value(parsed(R"(["u",null,null,null,-42,0,null,0,null,0,null,null])")),
            bare_user());
  // Same record from the value reader as from the text reader.
  const std::string text = SessionModel{"a", "r", full_user()}.serialize();
  // The same text goes through both readers. The whole session is read from text, then its "user"
  // member is read alone from the parsed value, and the two users must be equal. The parsed
  // temporary lives until the end of the comparison, so the member found in it can still be
  // dereferenced there.
  const auto from_text = SessionModel::from_json(text);
  // Both the session and its optional user are asserted here, since the next line dereferences
  // both.
  ASSERT_TRUE(from_text.has_value() && from_text->user.has_value());
  EXPECT_EQ(UserModel::from_value(*parsed(text).find("user")), *from_text->user);

  // These errors have no line or column, because a parsed value no longer knows its place in a
  // text. Array length is checked both ways: 11 elements name the struct and its 12 fields, while
  // 13 are refused as too many instead of having the surplus ignored. A whole number written as
  // 1.0 is still refused for an integer field.
  const FaultCase cases[] = {
      {R"("u")", "invalid type: string \"u\", expected struct UserModel"},
      {"5", "invalid type: integer `5`, expected struct UserModel"},
      {"null", "invalid type: null, expected struct UserModel"},
      {"true", "invalid type: boolean `true`, expected struct UserModel"},
      // Members are met in key byte order: irId before userId.
      {R"({"userId":5,"irId":"x"})", "invalid type: string \"x\", expected i64"},
      {R"({"userId":"u","irId":1,"bindStatus":0,"memberType":0})", "missing field `status`"},
      {R"({"userId":"u","irId":1,"bindStatus":-2147483649,"memberType":0,"status":0})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"userId":"u","irId":1.0,"bindStatus":0,"memberType":0,"status":0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"(["u",null,null,null,1,0,null,0,null,0,null])",
       "invalid length 11, expected struct UserModel with 12 elements"},
      {R"(["u",null,null,null,1,0,null,0,null,0,null,null,null])",
       "invalid length 13, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = UserModel::from_value(parsed(c.text));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }

  // An absent key and a null value are different failures for this required argument. Here the key
  // is absent, so the message says so after the prefix naming the argument and the command.
  const auto missing = read_arg<UserModel>(
      InvokePayload::from_json(parsed(R"({"accessToken":"a","refreshToken":"r"})")), "save_session",
      "user");
  EXPECT_EQ(missing.error(), "invalid args `user` for command `save_session`: command "
                             "save_session missing required key user");
  // With the key present, null reaches UserModel's own reader, and its type error is placed behind
  // the same prefix.
  const auto null_user = read_arg<UserModel>(InvokePayload::from_json(parsed(R"({"user":null})")),
                                             "save_session", "user");
  EXPECT_EQ(null_user.error(), "invalid args `user` for command `save_session`: invalid type: "
                               "null, expected struct UserModel");
}

TEST(RefreshResponseForm, ReadsReplies) {
  // The expected replies are built in steps from defaults, so each one states only what its text
  // sets. Fields left alone must equal what the reader leaves for absent keys.
  RefreshResponse full;
  full.success = true;
  full.message = "ok";
  full.data = RefreshData{"new-access", "new-refresh", bare_user()};
  RefreshResponse token_only;
  token_only.success = true;
  token_only.data = RefreshData{"n", {}, {}};
  // A copy of token_only with the access token emptied. The reader requires the key but accepts an
  // empty string, so code that uses the reply has to check the content itself.
  RefreshResponse empty_token = token_only;
  empty_token.data->access_token.clear();
  // Success without data is a readable reply too: `success` being true does not guarantee that
  // `data` is there.
  RefreshResponse bare_true;
  bare_true.success = true;
  // `success` is not set here and defaults to false, matching the reply that sends false
  // explicitly.
  RefreshResponse bare_false;
  bare_false.message = "token expired";

  // A reply text with the record it must give. The type is local because only this test uses it.
  struct Case {
    std::string_view text;
    RefreshResponse reply;
  };
  // Extra keys such as "code" and "traceId" are skipped wherever they stand. Within `data`,
  // leaving out refreshToken and user gives the same record as sending null for them, and the
  // nested array form gives it as well.
  const Case cases[] = {
      {R"({"success":true,"code":0,"message":"ok","data":{"accessToken":"new-access",)"
       R"("refreshToken":"new-refresh","user":{"userId":"u","irId":-42,"bindStatus":0,)"
       R"("memberType":0,"status":0}},"traceId":"x"})",
       full},
      {R"({"success":true,"data":{"accessToken":"n"}})", token_only},
      {R"({"success":true,"data":{"accessToken":"n","refreshToken":null,"user":null}})",
       token_only},
      {R"({"success":true,"data":{"accessToken":""}})", empty_token},
      {R"({"success":true,"data":null})", bare_true},
      {R"({"success":true})", bare_true},
      {R"({"code":401,"success":false,"message":"token expired"})", bare_false},
      {R"([true,null,["n",null,null]])", token_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RefreshResponse::from_json(c.text), c.reply);
  }

  // There is no conversion between types: neither the string "true" nor the number 1 counts as a
  // boolean. Only `success` and, inside `data`, `accessToken` are required; `message` may be
  // absent but must be a string when it has a value. Errors inside the nested user keep their
  // position in the whole text. A page of HTML in place of JSON fails at its first character,
  // since no JSON value starts with "<".
  const FaultCase faults[] = {
      {R"({"success":"true","data":null})",
       "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"success":1})", "invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {R"({"code":0,"message":"ok","data":{"accessToken":"n"}})",
       "missing field `success` at line 1 column 52"},
      {R"({"success":true,"data":{"refreshToken":"m"}})",
       "missing field `accessToken` at line 1 column 43"},
      {R"({"success":true,"data":5})",
       "invalid type: integer `5`, expected struct RefreshData at line 1 column 24"},
      {"[true]", "invalid length 1, expected struct RefreshResponse with 3 elements at line 1 "
                 "column 6"},
      {R"({"success":false,"message":5})",
       "invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"({"success":true,"data":[]})",
       "invalid length 0, expected struct RefreshData with 3 elements at line 1 column 25"},
      {R"({"success":true,"data":{"accessToken":"n","user":{"userId":"u"}}})",
       "missing field `irId` at line 1 column 63"},
      {R"({"success":true,"success":true})", "duplicate field `success` at line 1 column 25"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.text);
    const auto r = RefreshResponse::from_json(c.text);
    // The reply must be refused as a whole; the comparison below then pins the wording, as a
    // changed message or column counts as a failure.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

} // namespace
} // namespace gridlune::records

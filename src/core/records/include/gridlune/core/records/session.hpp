#pragma once
// The login session kept in session.json, its user, and the reply of a token refresh.
//
// accessToken and refreshToken are the user's credentials: these records are written only into
// session.json, the session commands' replies and the requests that need them. Nothing here
// formats them for a log.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gridlune/records/codec.hpp"

namespace gridlune::records {

// The user record of the API service. The core uses user_id; every other member is carried
// unchanged from reading to writing.
struct UserModel {
  std::string user_id;
  std::optional<std::string> email;
  std::optional<std::string> nick_name;
  std::optional<std::string> avatar_url;
  std::int64_t ir_id = 0;
  std::int32_t bind_status = 0;
  std::optional<std::string> bind_time;
  std::int32_t member_type = 0;
  std::optional<std::string> member_expire;
  std::int32_t status = 0;
  std::optional<std::string> last_login_time;
  std::optional<std::string> last_login_ip;

  static constexpr auto json_record() {
    using T = UserModel;
    return record<T>("UserModel", field("userId", &T::user_id), field("email", &T::email),
                     field("nickName", &T::nick_name), field("avatarUrl", &T::avatar_url),
                     field("irId", &T::ir_id), field("bindStatus", &T::bind_status),
                     field("bindTime", &T::bind_time), field("memberType", &T::member_type),
                     field("memberExpire", &T::member_expire), field("status", &T::status),
                     field("lastLoginTime", &T::last_login_time),
                     field("lastLoginIp", &T::last_login_ip));
  }

  // The argument `user` of save_session: an object or a twelve-value array; anything else,
  // null included, is an error (without position).
  static std::expected<UserModel, std::string> from_value(const Value& v);

  friend bool operator==(const UserModel&, const UserModel&) = default;
};

// The login session. A session stored by save_session always has a user; one read from a
// session.json whose user is null or absent has none and is written back with user null.
struct SessionModel {
  std::string access_token;
  std::string refresh_token;
  std::optional<UserModel> user;

  static constexpr auto json_record() {
    using T = SessionModel;
    return record<T>("SessionModel", field("accessToken", &T::access_token),
                     field("refreshToken", &T::refresh_token), field("user", &T::user));
  }

  // The compact object (reply of get_session and refresh_session).
  std::string serialize() const;
  // The indented layout: the whole text of session.json, no final line feed.
  std::string serialize_pretty() const;
  // The compact object, or the writer's error.
  std::expected<std::string, std::string> to_json() const;
  // Reads a whole session text (object or array form); errors carry their position.
  static std::expected<SessionModel, std::string> from_json(std::string_view text);

  friend bool operator==(const SessionModel&, const SessionModel&) = default;
};

// The member `data` of the refresh reply. Read only.
struct RefreshData {
  std::string access_token; // an empty text reads; the token refresher rejects it
  std::optional<std::string> refresh_token;
  std::optional<UserModel> user;

  static constexpr auto json_record() {
    using T = RefreshData;
    return record<T>("RefreshData", field("accessToken", &T::access_token),
                     field("refreshToken", &T::refresh_token), field("user", &T::user));
  }

  friend bool operator==(const RefreshData&, const RefreshData&) = default;
};

// The reply of POST /login/refresh. Read only; other keys of the reply are skipped.
struct RefreshResponse {
  bool success = false;
  std::optional<std::string> message;
  std::optional<RefreshData> data;

  static constexpr auto json_record() {
    using T = RefreshResponse;
    return record<T>("RefreshResponse", field("success", &T::success),
                     field("message", &T::message), field("data", &T::data));
  }

  static std::expected<RefreshResponse, std::string> from_json(std::string_view text);

  friend bool operator==(const RefreshResponse&, const RefreshResponse&) = default;
};

} // namespace gridlune::records

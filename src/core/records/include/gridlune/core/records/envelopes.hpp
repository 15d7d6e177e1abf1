#pragma once
// The hub service's reply envelopes: FsResponse for a part upload (IBT form with UploadKey, IRM
// form with PutData) and ApiResponse for an analytics batch. Read only; the program interprets
// none of code, message, key or id.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gridlune/records/codec.hpp"

namespace gridlune::records {

// The data of the reply to an IBT part upload.
struct UploadKey {
  std::string key;

  static constexpr auto json_record() {
    return record<UploadKey>("UploadKey", field("key", &UploadKey::key));
  }
  friend bool operator==(const UploadKey&, const UploadKey&) = default;
};

// The data of the reply to an IRM segment upload; a numeric id is refused, never converted.
struct PutData {
  std::string id;

  static constexpr auto json_record() {
    return record<PutData>("PutData", field("id", &PutData::id));
  }
  friend bool operator==(const PutData&, const PutData&) = default;
};

// The reply to a part upload. With UploadKey (the IBT form) it has four members; with PutData
// (the IRM form) three: there `code` belongs to no member, is skipped on reading and stays
// absent. Both forms call themselves "struct FsResponse" in their errors.
template <class Data>
requires(std::same_as<Data, UploadKey> || std::same_as<Data, PutData>) struct FsResponse {
  bool success = false;
  std::optional<Value> code; // any JSON value, kept whole; null reads as absent
  std::optional<std::string> message;
  std::optional<Data> data;

  static constexpr auto json_record() {
    using T = FsResponse;
    if constexpr (std::same_as<Data, UploadKey>)
      return record<T>("FsResponse", field("success", &T::success), field("code", &T::code),
                       field("message", &T::message), field("data", &T::data));
    else
      return record<T>("FsResponse", field("success", &T::success), field("message", &T::message),
                       field("data", &T::data));
  }

  // Reads a whole reply body; errors carry their position.
  static std::expected<FsResponse, std::string> from_json(std::string_view text) {
    return records::from_json<FsResponse>(text);
  }

  friend bool operator==(const FsResponse&, const FsResponse&) = default;
};

using IbtFsResponse = FsResponse<UploadKey>;
using IrmFsResponse = FsResponse<PutData>;

// The member of the IBT form a reply key names; Other for every key to be skipped.
enum class FsResponseField : std::uint8_t { Success, Code, Message, Data, Other };
constexpr FsResponseField fs_response_field(std::string_view key) {
  return static_cast<FsResponseField>(records::field_id<IbtFsResponse>(key));
}

// The data of the analytics reply: how many events of the batch the service took.
struct AcceptedData {
  std::uint64_t accepted = 0;

  static constexpr auto json_record() {
    return record<AcceptedData>("AcceptedData", field("accepted", &AcceptedData::accepted));
  }
  friend bool operator==(const AcceptedData&, const AcceptedData&) = default;
};

// The reply to POST /analytics/events (read on status 202 only).
struct ApiResponse {
  bool success = false;
  std::optional<AcceptedData> data;

  static constexpr auto json_record() {
    return record<ApiResponse>("ApiResponse", field("success", &ApiResponse::success),
                               field("data", &ApiResponse::data));
  }

  static std::expected<ApiResponse, std::string> from_json(std::string_view text) {
    return records::from_json<ApiResponse>(text);
  }

  friend bool operator==(const ApiResponse&, const ApiResponse&) = default;
};

} // namespace gridlune::records

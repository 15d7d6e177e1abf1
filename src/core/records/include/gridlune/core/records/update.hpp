#pragma once
// The reply of check_update when an update is offered. Written only.

#include <cstdint>
#include <optional>
#include <string>

#include "gridlune/records/codec.hpp"

namespace gridlune::records {

struct UpdateMetadata {
  std::uint32_t rid = 0; // the offered update's handle in the calling web view's resources
  std::string current_version;
  std::string version;
  std::optional<std::string> date; // RFC 3339
  std::optional<std::string> body; // release notes
  Value raw_json;                  // the manifest entry as received

  static constexpr auto json_record() {
    using T = UpdateMetadata;
    return record<T>("UpdateMetadata", field("rid", &T::rid),
                     field("currentVersion", &T::current_version), field("version", &T::version),
                     field("date", &T::date), field("body", &T::body),
                     field("rawJson", &T::raw_json));
  }

  std::string to_json() const;

  friend bool operator==(const UpdateMetadata&, const UpdateMetadata&) = default;
};

} // namespace gridlune::records

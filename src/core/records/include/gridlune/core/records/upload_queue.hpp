#pragma once
// The IRM upload queue file irm-upload-queue.json: a compact JSON array of PendingPart, each with
// the IrmPartMeta of its recording session. The keys of these two records are snake case.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/records/codec.hpp"

namespace gridlune::records {

// The recording session of a segment, as the simulator's session information gives it. The ids
// are texts: a JSON number is refused for them.
struct IrmPartMeta {
  std::string session_id;
  std::string driver_name;
  std::string track_name;
  std::string track_id;
  std::string season_id;
  std::string series_id;
  std::string subsession_id;

  static constexpr auto json_record() {
    using T = IrmPartMeta;
    return record<T>("IrmPartMeta", field("session_id", &T::session_id),
                     field("driver_name", &T::driver_name), field("track_name", &T::track_name),
                     field("track_id", &T::track_id), field("season_id", &T::season_id),
                     field("series_id", &T::series_id), field("subsession_id", &T::subsession_id));
  }
  void serialize(Writer& w) const { write(w, *this); }

  friend bool operator==(const IrmPartMeta&, const IrmPartMeta&) = default;
};

// One IRM segment waiting for upload. A new part enters with attempts 0 and next_retry_ms 0.
struct PendingPart {
  std::filesystem::path path; // the segment file
  IrmPartMeta meta;
  std::uint32_t part_index = 0;    // the segment's number within its recording session
  std::uint32_t attempts = 0;      // failed upload attempts so far
  std::uint64_t next_retry_ms = 0; // Unix-epoch ms before which it is not tried again

  static constexpr auto json_record() {
    using T = PendingPart;
    return record<T>("PendingPart", field("path", &T::path), field("meta", &T::meta),
                     field("part_index", &T::part_index), field("attempts", &T::attempts),
                     field("next_retry_ms", &T::next_retry_ms));
  }

  // The compact object; fails with "path contains invalid UTF-8 characters" when the path has no
  // UTF-8 text.
  std::expected<std::string, std::string> serialize() const;
  // The text of the queue file ("[]" when empty); fails as a whole when one part fails, so the
  // caller keeps the previous file.
  static std::expected<std::string, std::string> write_queue(std::span<const PendingPart> parts);
  // Reads the queue file: an array of parts in queue order; fails as a whole at the first fault.
  static std::expected<std::vector<PendingPart>, std::string> read_queue(std::string_view text);
  // Reads one part (object or array form) from a whole text.
  static std::expected<PendingPart, std::string> from_json(std::string_view text);

  friend bool operator==(const PendingPart&, const PendingPart&) = default;
};

} // namespace gridlune::records

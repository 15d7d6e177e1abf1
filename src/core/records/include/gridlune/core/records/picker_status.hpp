#pragma once
// What the IBT picker and the simulator link report to the interface: the payload of ibt://event
// and the replies of get_irm_status, ibt_scan, ibt_status and get_iracing_connection (also the
// payload of iracing://status). Written only, always in the compact layout, every key always
// written.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gridlune/records/codec.hpp"
#include "gridlune/records/lap_split.hpp"

namespace gridlune::records {

// The state of one part in a progress event.
enum class UploadStatus : std::uint8_t { Uploading, Success, Failed };
template <> struct EnumTexts<UploadStatus> {
  static constexpr std::array<std::string_view, 3> texts{"uploading", "success", "failed"};
};

// The payload of ibt://event: one object whose first key `type` names the kind, followed by the
// kind's members.
struct IbtEvent {
  // A source file has been scanned into a batch. The seven IbtSplit members follow autoUpload in
  // the same object; the description below lists only the event's own two, so write a ready
  // event through IbtEvent::serialize.
  struct Ready {
    std::string source_path;
    bool auto_upload = false; // the interface starts the upload itself
    IbtSplit split;

    static constexpr auto json_record() {
      return record<Ready>("Ready", field("sourcePath", &Ready::source_path),
                           field("autoUpload", &Ready::auto_upload));
    }
  };
  // One step of one part's upload.
  struct Progress {
    std::string source_md5;
    std::uint64_t part_index = 0;
    std::uint64_t total_parts = 0;
    std::uint64_t uploaded = 0;
    std::uint64_t failed = 0;
    UploadStatus status = UploadStatus::Uploading;
    std::uint64_t part_bytes_done = 0;
    std::uint64_t part_bytes_total = 0;
    std::optional<std::string> error; // the failure text when status is Failed

    static constexpr auto json_record() {
      using T = Progress;
      return record<T>("Progress", field("sourceMd5", &T::source_md5),
                       field("partIndex", &T::part_index), field("totalParts", &T::total_parts),
                       field("uploaded", &T::uploaded), field("failed", &T::failed),
                       field("status", &T::status), field("partBytesDone", &T::part_bytes_done),
                       field("partBytesTotal", &T::part_bytes_total), field("error", &T::error));
    }
  };
  // An upload run of a batch has ended.
  struct Complete {
    std::string source_md5;
    std::uint64_t uploaded = 0;
    std::uint64_t failed = 0;

    static constexpr auto json_record() {
      return record<Complete>("Complete", field("sourceMd5", &Complete::source_md5),
                              field("uploaded", &Complete::uploaded),
                              field("failed", &Complete::failed));
    }
  };
  // A batch was dropped because its source file vanished.
  struct Removed {
    std::string source_path;
    std::string source_md5;

    static constexpr auto json_record() {
      return record<Removed>("Removed", field("sourcePath", &Removed::source_path),
                             field("sourceMd5", &Removed::source_md5));
    }
  };

  std::variant<Ready, Progress, Complete, Removed> kind;

  // The text of the kind ("ready", "progress", "complete", "removed").
  std::string_view type() const;
  // Writes the event as one object into `w`.
  void serialize(Writer& w) const;
  // The compact text: the payload of ibt://event.
  std::string to_json() const;
};

// The IRM service's state for the interface. With no IRM service every member keeps its default.
struct IrmStatus {
  bool recording = false;
  bool enabled = false;
  bool capturing = false;
  std::uint64_t pending = 0;  // parts in the upload queue
  bool in_flight = false;     // at least one part upload under way
  std::uint64_t retrying = 0; // queued parts with attempts above 0
  std::uint64_t uploaded_parts = 0;
  std::uint64_t speed_bps = 0; // 0 when the last measurement is older than 3000 ms
  std::optional<std::string> last_error;

  static constexpr auto json_record() {
    using T = IrmStatus;
    return record<T>("IrmStatus", field("recording", &T::recording), field("enabled", &T::enabled),
                     field("capturing", &T::capturing), field("pending", &T::pending),
                     field("inFlight", &T::in_flight), field("retrying", &T::retrying),
                     field("uploadedParts", &T::uploaded_parts), field("speedBps", &T::speed_bps),
                     field("lastError", &T::last_error));
  }
  std::expected<std::string, std::string> to_json() const { return records::to_json(*this); }
};

// The result of one scan pass (ibt_scan).
struct ScanSummary {
  std::vector<std::string> directories; // the folders searched, as path texts
  std::uint64_t total_files = 0;
  std::uint64_t ready_files = 0;
  std::uint64_t already_processed = 0;
  std::uint64_t found = 0;
  std::uint64_t removed = 0;

  static constexpr auto json_record() {
    using T = ScanSummary;
    return record<T>("ScanSummary", field("directories", &T::directories),
                     field("totalFiles", &T::total_files), field("readyFiles", &T::ready_files),
                     field("alreadyProcessed", &T::already_processed), field("found", &T::found),
                     field("removed", &T::removed));
  }
  std::expected<std::string, std::string> to_json() const { return records::to_json(*this); }
};

// The IBT picker's state (ibt_status).
struct IbtStatus {
  bool running = false;
  bool enabled = false;
  std::uint64_t pending_batches = 0;

  static constexpr auto json_record() {
    using T = IbtStatus;
    return record<T>("IbtStatus", field("running", &T::running), field("enabled", &T::enabled),
                     field("pendingBatches", &T::pending_batches));
  }
  std::expected<std::string, std::string> to_json() const { return records::to_json(*this); }
};

// The simulator link's state: payload of iracing://status and reply of get_iracing_connection.
struct IracingStatus {
  bool connected = false;
  bool supported = true; // the link exists on every system the program runs on

  static constexpr auto json_record() {
    using T = IracingStatus;
    return record<T>("IracingStatus", field("connected", &T::connected),
                     field("supported", &T::supported));
  }
  void serialize(Writer& w) const { write(w, *this); }
  std::string to_json() const;
};

} // namespace gridlune::records

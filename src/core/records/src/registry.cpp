/*
 * Holds the table that maps a record's name to a function reading and rewriting that record. Each
 * entry is built by entry<T>(), which stores the address of read_then_write<T>, so a listed type
 * must support both reading and writing or the table does not compile. Callers look a name up with
 * find_record() or walk record_table(), then call read_write with a layout of their choice; the
 * indented flag only informs that choice and changes nothing by itself.
 */
#include <algorithm>

#include "gridlune/core/records/analytics.hpp"
#include "gridlune/core/records/config.hpp"
#include "gridlune/core/records/envelopes.hpp"
#include "gridlune/core/records/picker_status.hpp"
#include "gridlune/core/records/registry.hpp"
#include "gridlune/core/records/session.hpp"
#include "gridlune/core/records/update.hpp"
#include "gridlune/core/records/upload_queue.hpp"
#include "gridlune/records/chart.hpp"
#include "gridlune/records/lap_split.hpp"
#include "gridlune/records/telemetry.hpp"

namespace gridlune::records {
namespace {

// One line per record; "X[]" reads a JSON array of X.
const RecordEntry kRecords[] = {
    entry<TelemetryFileInfo>("TelemetryFileInfo"),
    entry<std::vector<TelemetryFileInfo>>("TelemetryFileInfo[]"),
    entry<TelemetryLapInfo>("TelemetryLapInfo"),
    entry<MetaScanProgress>("MetaScanProgress"),
    entry<LapPart>("LapPart"),
    entry<IbtFileMeta>("IbtFileMeta"),
    entry<IbtSplit>("IbtSplit"),
    entry<SplitLapResult>("SplitLapResult"),
    entry<ChartSeries>("ChartSeries"),
    entry<TrackSection>("TrackSection"),
    entry<std::vector<TrackSection>>("TrackSection[]"),
    entry<ChannelOption>("ChannelOption"),
    entry<std::vector<ChannelOption>>("ChannelOption[]"),
    entry<ConvertResult>("ConvertResult"),
    entry<AppConfig>("AppConfig"),
    entry<AppConfigPatch>("AppConfigPatch", /*indented=*/true),
    entry<SessionModel>("SessionModel", /*indented=*/true),
    entry<UserModel>("UserModel"),
    entry<RefreshResponse>("RefreshResponse"),
    entry<RefreshData>("RefreshData"),
    entry<IbtFsResponse>("FsResponse.ibt"),
    entry<IrmFsResponse>("FsResponse.irm"),
    entry<UploadKey>("UploadKey"),
    entry<PutData>("PutData"),
    entry<ApiResponse>("ApiResponse"),
    entry<AcceptedData>("AcceptedData"),
    entry<IrmPartMeta>("IrmPartMeta"),
    entry<PendingPart>("PendingPart"),
    entry<std::vector<PendingPart>>("PendingPart[]"),
    entry<IrmStatus>("IrmStatus"),
    entry<ScanSummary>("ScanSummary"),
    entry<IbtStatus>("IbtStatus"),
    entry<IracingStatus>("IracingStatus"),
    entry<PendingEvent>("PendingEvent"),
    entry<std::vector<PendingEvent>>("PendingEvent[]"),
    entry<EventPayload>("EventPayload"),
    entry<EventBatch>("EventBatch"),
    entry<MarkerContent>("MarkerContent"),
    entry<UpdateMetadata>("UpdateMetadata"),
};

} // namespace

// The span views the table itself in its listed order; nothing is copied.
std::span<const RecordEntry> record_table() {
  return kRecords;
}

const RecordEntry* find_record(std::string_view name) {
  // Whole names are compared, case included, so "PendingPart" and "PendingPart[]" stay two
  // separate entries.
  const auto it = std::find_if(std::begin(kRecords), std::end(kRecords),
                               [&](const RecordEntry& e) { return e.name == name; });
  // The pointer leads into the static table, so it stays valid for the whole run and must not be
  // freed.
  return it == std::end(kRecords) ? nullptr : &*it;
}

} // namespace gridlune::records

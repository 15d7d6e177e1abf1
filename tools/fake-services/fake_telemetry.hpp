#pragma once
// The fake API service's telemetry library: the paged telemetry lists (own, favourites,
// favourite laps, a team's, another driver's) with their filters, the related teams, deletion of
// the user's own records, and the track and car lists. In-memory; reset() brings back the seeded
// catalogue.
//
// Switches (POST /__fake/switches), each until reset or turned off with null or false:
//   {"telemetryIdsAsNumbers": true}  record, part and team ids sent as JSON numbers, not text
//   {"telemetryDeleteRefused": "m"}  every DELETE /telemetry/{id} refused with that message
//   {"telemetryPageFails": "m"}      every telemetry page refused with that message
//
// Records created at POST /telemetry (add_created) are the user's own as well: the own list
// shows them first, newest first and unfiltered, each part marked `isUpload` 1 when the hub
// holds a part of its digest at the time of the request (the `held` test given to answer()).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gridlune::records {
class Value;
}

namespace gridlune::fake_services {

struct CatalogReply {
  int status = 200;
  std::string body;
};

class TelemetryCatalog {
public:
  TelemetryCatalog();
  ~TelemetryCatalog();
  TelemetryCatalog(const TelemetryCatalog&) = delete;
  TelemetryCatalog& operator=(const TelemetryCatalog&) = delete;

  // The reply to a request of the API service, or nothing when the path is not the catalogue's.
  // `query` holds the raw (still percent-encoded) pairs.
  std::optional<CatalogReply> answer(std::string_view method, std::string_view path,
                                     const std::vector<std::pair<std::string, std::string>>& query,
                                     bool authorized,
                                     const std::function<bool(std::string_view md5)>& held = {});

  // Keeps a record created at POST /telemetry (as the reply sent it) in the own list; a record
  // of the same source file replaces the earlier one.
  void add_created(const records::Value& record);

  void reset();
  void apply_switches(const records::Value& switches);

  struct Record;

private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::vector<std::shared_ptr<const records::Value>> created_; // newest last
  bool ids_as_numbers_ = false;
  std::optional<std::string> delete_refusal_;
  std::optional<std::string> page_failure_;
};

} // namespace gridlune::fake_services

/*
 * Keeps a fixed table of record entries, each pairing a name with a type, and looks entries up by
 * exact name. The table is static, so the span and pointers handed out stay valid.
 */
#include <algorithm>

#include "gridlune/records/chart.hpp"
#include "gridlune/records/registry.hpp"

namespace gridlune::records {
namespace {

// One line per record; "X[]" reads a JSON array of X.
const RecordEntry kRecords[] = {
    entry<ChartSeries>("ChartSeries"),
    entry<TrackSection>("TrackSection"),
    entry<std::vector<TrackSection>>("TrackSection[]"),
    entry<ChannelOption>("ChannelOption"),
    entry<std::vector<ChannelOption>>("ChannelOption[]"),
    entry<ConvertResult>("ConvertResult"),
};

} // namespace

std::span<const RecordEntry> record_table() {
  return kRecords;
}

// Null when no entry has the name; "TrackSection" and "TrackSection[]" are different entries.
const RecordEntry* find_record(std::string_view name) {
  const auto it = std::find_if(std::begin(kRecords), std::end(kRecords),
                               [&](const RecordEntry& e) { return e.name == name; });
  return it == std::end(kRecords) ? nullptr : &*it;
}

} // namespace gridlune::records

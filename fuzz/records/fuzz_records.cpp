// Feeds arbitrary bytes to the text reader: as a free value, and as a few records; then checks
// that whatever was read writes back to a text that reads to the same thing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gridlune/core/records/analytics.hpp"
#include "gridlune/core/records/config.hpp"
#include "gridlune/core/records/envelopes.hpp"
#include "gridlune/core/records/session.hpp"
#include "gridlune/core/records/upload_queue.hpp"
#include "gridlune/records/chart.hpp"
#include "gridlune/records/lap_split.hpp"
#include "gridlune/records/telemetry.hpp"
#include "gridlune/records/text_reader.hpp"
#include "gridlune/records/writer.hpp"

namespace {

using namespace gridlune::records;

template <class T> void round_trip(std::string_view text) {
  auto r = read_json<T>(text);
  if (!r) {
    if (!r.error().has_position())
      __builtin_trap();
    return;
  }
  auto written = to_json(*r);
  if (!written)
    return;
  auto again = read_json<T>(*written);
  if (!again)
    __builtin_trap();
  if (to_json(*again).value() != *written)
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto v = parse_value(text)) {
    const std::string compact = to_compact(*v);
    auto back = parse_value(compact);
    if (!back || !(*back == *v))
      __builtin_trap();
    // The value reader on the same value must not crash either.
    (void)from_value<TelemetryFileInfo>(*v);
    (void)from_value<TelemetryLapInfo>(*v);
    (void)from_value<std::vector<LapFlag>>(*v);
    Object payload;
    payload.set("lap", *v);
    (void)lap_arg_from_value(InvokePayload::from_json(Value(payload)), "extract_series", "lap");
    (void)AppConfigPatch::from_value(*v);
    (void)UserModel::from_value(*v);
    (void)close_choice_from_value(*v);
  }
  round_trip<TelemetryFileInfo>(text);
  round_trip<TelemetryLapInfo>(text);
  round_trip<std::vector<TelemetryFileInfo>>(text);
  round_trip<IbtFileMeta>(text);
  round_trip<SplitLapResult>(text);
  round_trip<ConvertResult>(text);
  // The files and replies the program reads back.
  round_trip<AppConfigPatch>(text);
  round_trip<SessionModel>(text);
  round_trip<RefreshResponse>(text);
  round_trip<IbtFsResponse>(text);
  round_trip<IrmFsResponse>(text);
  round_trip<ApiResponse>(text);
  round_trip<std::vector<PendingPart>>(text);
  round_trip<std::vector<PendingEvent>>(text);
  round_trip<MarkerContent>(text);
  return 0;
}

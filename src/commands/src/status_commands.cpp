// Synchronous lookups: folder listing, the default telemetry folder, the services' states, the
// channel table, and client error reports.
#include "call.hpp"
#include "gridlune/core/ibt/telemetry_listing.hpp"
#include "gridlune/records/chart.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::commands {

Outcome cmd_list_ibt_files(Call& call) {
  auto dir = call.args.required<std::string>(call.command, "directory");
  if (!dir)
    return std::unexpected(dir.error());
  auto list = core::ibt::list_ibt_files(*dir);
  if (!list)
    return std::unexpected(list.error());
  records::Writer w;
  w.begin_array();
  for (const auto& path : *list)
    w.string(path);
  w.end_array();
  return w.take();
}

Outcome cmd_get_default_telemetry_dir(Call& call) {
  const platform::KnownFolders& folders =
      call.state ? *call.state->context.folders : platform::system_known_folders();
  auto dir = core::ibt::get_default_telemetry_dir(folders);
  if (!dir)
    return std::unexpected(dir.error());
  return json_string(*dir);
}

Outcome cmd_get_irm_status(Call& call) {
  auto state = take_state(call);
  if (!state)
    return std::unexpected(state.error());
  auto slot = (*state)->irm_service->lock();
  if (!slot)
    return std::unexpected(slot.error());
  if (!**slot)
    return std::unexpected(
        std::string((*state)->context.paths.root() ? kIrmMissing : kIrmOffWithoutDocuments));
  return json_of((**slot)->status());
}

Outcome cmd_get_iracing_connection(Call& call) {
  if (!call.link)
    return std::unexpected(state_missing_text(call.command));
  records::IracingStatus status;
  status.connected = call.link->connected();
  status.supported = true;
  return status.to_json();
}

Outcome cmd_channel_options(Call&) {
  return records::ChannelOption::list_to_json();
}

Outcome cmd_report_client_error(Call& call) {
  auto state = take_state(call);
  if (!state)
    return std::unexpected(state.error());
  std::string fields[4];
  const std::string_view keys[4] = {"name", "message", "location", "detail"};
  for (int i = 0; i < 4; ++i) {
    auto v = call.args.required<std::string>(call.command, keys[i]);
    if (!v)
      return std::unexpected(v.error());
    fields[i] = std::move(*v);
  }
  const auto& analytics = (*state)->analytics_handle;
  if (!analytics)
    return std::unexpected(std::string(
        (*state)->context.paths.root() ? kAnalyticsMissing : kAnalyticsOffWithoutDocuments));
  auto r = analytics->report_client_error(fields[0], fields[1], fields[2], fields[3]);
  if (!r)
    return std::unexpected(r.error());
  return json_null();
}

} // namespace gridlune::commands

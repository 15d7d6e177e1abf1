// Synchronous lookups: folder listing, the default telemetry folder, the services' states, the
// channel table, and client error reports.
#include "call.hpp"
#include "gridlune/core/ibt/telemetry_listing.hpp"
#include "gridlune/records/chart.hpp"
#include "gridlune/records/writer.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::commands {

// A folder that lists no files answers an empty array; a listing that fails answers its error.
Outcome cmd_list_ibt_files(Call& call) {
  GL_TRY_RETURN(dir, call.args.required<std::string>(call.command, "directory"));
  GL_TRY_RETURN(list, core::ibt::list_ibt_files(*dir));
  records::Writer w;
  w.begin_array();
  for (const auto& path : *list)
    w.string(path);
  w.end_array();
  return w.take();
}

Outcome cmd_get_default_telemetry_dir(Call& call) {
  // Works before the state is registered by falling back to the system's folders. With a state,
  // its own folders take precedence, and that pointer must not be null.
  const platform::KnownFolders& folders =
      call.state ? *call.state->context.folders : platform::system_known_folders();
  GL_TRY_RETURN(dir, core::ibt::get_default_telemetry_dir(folders));
  return json_string(*dir);
}

Outcome cmd_get_irm_status(Call& call) {
  GL_TRY_RETURN(state, take_state(call));
  // The guard lives until the function returns, so the slot stays locked while status() runs,
  // unlike the picker's.
  GL_TRY_RETURN(slot, (*state)->irm_service->lock());
  if (!**slot)
    return std::unexpected(
        std::string((*state)->context.paths.root() ? kIrmMissing : kIrmOffWithoutDocuments));
  return json_of((**slot)->status());
}

Outcome cmd_get_iracing_connection(Call& call) {
  // Needs the link alone, so it can answer without a registered application state.
  if (!call.link)
    return std::unexpected(state_missing_text(call.command));
  records::IracingStatus status;
  status.connected = call.link->connected();
  status.supported = true;
  return status.to_json();
}

// The command table routes both get_channel_options and channel_info_list here.
Outcome cmd_channel_options(Call&) {
  return records::ChannelOption::list_to_json();
}

Outcome cmd_report_client_error(Call& call) {
  GL_TRY_RETURN(state, take_state(call));
  std::string fields[4];
  const std::string_view keys[4] = {"name", "message", "location", "detail"};
  // Fields are read in the order of keys, which is also the argument order of report_client_error.
  // The first one that is missing or malformed ends the command, even when analytics is off.
  for (int i = 0; i < 4; ++i) {
    GL_TRY_RETURN(v, call.args.required<std::string>(call.command, keys[i]));
    fields[i] = std::move(*v);
  }
  const auto& analytics = (*state)->analytics_handle;
  // The text depends on the application root: with one the service is reported missing, without
  // one as off for want of a documents folder.
  if (!analytics)
    return std::unexpected(std::string(
        (*state)->context.paths.root() ? kAnalyticsMissing : kAnalyticsOffWithoutDocuments));
  // r is needed only for its error; success answers null.
  GL_TRY_RETURN(r, analytics->report_client_error(fields[0], fields[1], fields[2], fields[3]));
  return json_null();
}

} // namespace gridlune::commands

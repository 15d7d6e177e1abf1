#include "gridlune/commands/dispatcher.hpp"

#include <future>
#include <new>

#include "call.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::commands {

namespace {

enum class Cmd : std::uint8_t {
  None,
  IbtScan,
  GetConfig,
  SetConfig,
  IbtStatus,
  GetSession,
  IsDevMode,
  ConvertIbt,
  SaveSession,
  CheckUpdate,
  AnalyzeFile,
  ClearSession,
  ScanIbtMeta,
  ExtractDelta,
  AnalyzeBytes,
  ExtractSeries,
  ListIbtFiles,
  GetIrmStatus,
  ReadTrackSvg,
  RefreshSession,
  SplitLocalLap,
  IbtRetryBatch,
  WriteTrackSvg,
  IbtUploadBatch,
  IbtUploadParts,
  AnalyzeLocalLap,
  ExtractTrackMap,
  ChannelInfoList,
  ReadTrackAssets,
  WriteTrackAssets,
  ReportClientError,
  GetChannelOptions,
  HandleCloseChoice,
  SetLaunchAtLogin,
  ExtractTrackSections,
  GetIracingConnection,
  GetDefaultTelemetryDir,
  GetChosenTelemetryDir,
  ReadBusinessErrorCodes,
  WriteBusinessErrorCodes,
  IsLaunchAtLoginSupported,
  SetShowWindowOnNextLaunch,
};

struct Name {
  std::string_view text;
  Cmd cmd;
};

// The names of one length, compared whole; nothing is allocated to find a command.
template <std::size_t N> const Name* match(std::string_view name, const Name (&names)[N]) {
  for (const auto& n : names) {
    if (name == n.text)
      return &n;
  }
  return nullptr;
}

// The command of that exact name (its static entry), or nullptr.
const Name* route(std::string_view name) {
  switch (name.size()) {
  case 8: {
    static constexpr Name n[] = {{"ibt_scan", Cmd::IbtScan}};
    return match(name, n);
  }
  case 10: {
    static constexpr Name n[] = {{"get_config", Cmd::GetConfig},
                                 {"set_config", Cmd::SetConfig},
                                 {"ibt_status", Cmd::IbtStatus}};
    return match(name, n);
  }
  case 11: {
    static constexpr Name n[] = {{"get_session", Cmd::GetSession},
                                 {"is_dev_mode", Cmd::IsDevMode},
                                 {"convert_ibt", Cmd::ConvertIbt}};
    return match(name, n);
  }
  case 12: {
    static constexpr Name n[] = {{"save_session", Cmd::SaveSession},
                                 {"check_update", Cmd::CheckUpdate},
                                 {"analyze_file", Cmd::AnalyzeFile}};
    return match(name, n);
  }
  case 13: {
    static constexpr Name n[] = {{"clear_session", Cmd::ClearSession},
                                 {"scan_ibt_meta", Cmd::ScanIbtMeta},
                                 {"extract_delta", Cmd::ExtractDelta},
                                 {"analyze_bytes", Cmd::AnalyzeBytes}};
    return match(name, n);
  }
  case 14: {
    static constexpr Name n[] = {{"extract_series", Cmd::ExtractSeries},
                                 {"list_ibt_files", Cmd::ListIbtFiles},
                                 {"get_irm_status", Cmd::GetIrmStatus},
                                 {"read_track_svg", Cmd::ReadTrackSvg}};
    return match(name, n);
  }
  case 15: {
    static constexpr Name n[] = {{"refresh_session", Cmd::RefreshSession},
                                 {"split_local_lap", Cmd::SplitLocalLap},
                                 {"ibt_retry_batch", Cmd::IbtRetryBatch},
                                 {"write_track_svg", Cmd::WriteTrackSvg}};
    return match(name, n);
  }
  case 16: {
    static constexpr Name n[] = {{"ibt_upload_batch", Cmd::IbtUploadBatch},
                                 {"ibt_upload_parts", Cmd::IbtUploadParts}};
    return match(name, n);
  }
  case 17: {
    static constexpr Name n[] = {{"analyze_local_lap", Cmd::AnalyzeLocalLap},
                                 {"extract_track_map", Cmd::ExtractTrackMap},
                                 {"channel_info_list", Cmd::ChannelInfoList},
                                 {"read_track_assets", Cmd::ReadTrackAssets}};
    return match(name, n);
  }
  case 18: {
    static constexpr Name n[] = {{"write_track_assets", Cmd::WriteTrackAssets}};
    return match(name, n);
  }
  case 19: {
    static constexpr Name n[] = {{"report_client_error", Cmd::ReportClientError},
                                 {"get_channel_options", Cmd::GetChannelOptions},
                                 {"handle_close_choice", Cmd::HandleCloseChoice},
                                 {"set_launch_at_login", Cmd::SetLaunchAtLogin}};
    return match(name, n);
  }
  case 22: {
    static constexpr Name n[] = {{"extract_track_sections", Cmd::ExtractTrackSections},
                                 {"get_iracing_connection", Cmd::GetIracingConnection}};
    return match(name, n);
  }
  case 24: {
    static constexpr Name n[] = {{"get_chosen_telemetry_dir", Cmd::GetChosenTelemetryDir}};
    return match(name, n);
  }
  case 25: {
    static constexpr Name n[] = {{"get_default_telemetry_dir", Cmd::GetDefaultTelemetryDir},
                                 {"read_business_error_codes", Cmd::ReadBusinessErrorCodes}};
    return match(name, n);
  }
  case 26: {
    static constexpr Name n[] = {{"write_business_error_codes", Cmd::WriteBusinessErrorCodes}};
    return match(name, n);
  }
  case 28: {
    static constexpr Name n[] = {{"is_launch_at_login_supported", Cmd::IsLaunchAtLoginSupported}};
    return match(name, n);
  }
  case 30: {
    static constexpr Name n[] = {
        {"set_show_window_on_next_launch", Cmd::SetShowWindowOnNextLaunch}};
    return match(name, n);
  }
  default:
    return nullptr;
  }
}

using SyncFn = Outcome (*)(Call&);
using AsyncFn = void (*)(Call&);

SyncFn sync_body(Cmd c) {
  switch (c) {
  case Cmd::GetConfig:
    return cmd_get_config;
  case Cmd::SetConfig:
    return cmd_set_config;
  case Cmd::IbtStatus:
    return cmd_ibt_status;
  case Cmd::IsDevMode:
    return [](Call& call) -> Outcome {
      auto state = take_state(call);
      return std::string(state && (*state)->context.dev_mode ? "true" : "false");
    };
  case Cmd::ListIbtFiles:
    return cmd_list_ibt_files;
  case Cmd::GetDefaultTelemetryDir:
    return cmd_get_default_telemetry_dir;
  case Cmd::GetChosenTelemetryDir:
    return cmd_get_chosen_telemetry_dir;
  case Cmd::GetIrmStatus:
    return cmd_get_irm_status;
  case Cmd::GetIracingConnection:
    return cmd_get_iracing_connection;
  case Cmd::GetChannelOptions:
  case Cmd::ChannelInfoList:
    return cmd_channel_options;
  case Cmd::ReadTrackSvg:
    return cmd_read_track_svg;
  case Cmd::WriteTrackSvg:
    return cmd_write_track_svg;
  case Cmd::ReadTrackAssets:
    return cmd_read_track_assets;
  case Cmd::WriteTrackAssets:
    return cmd_write_track_assets;
  case Cmd::ReadBusinessErrorCodes:
    return cmd_read_business_error_codes;
  case Cmd::WriteBusinessErrorCodes:
    return cmd_write_business_error_codes;
  case Cmd::ReportClientError:
    return cmd_report_client_error;
  case Cmd::HandleCloseChoice:
    return cmd_handle_close_choice;
  case Cmd::SetLaunchAtLogin:
    return cmd_set_launch_at_login;
  case Cmd::IsLaunchAtLoginSupported:
    return [](Call&) -> Outcome { return std::string("true"); };
  case Cmd::SetShowWindowOnNextLaunch:
    return cmd_set_show_window_on_next_launch;
  default:
    return nullptr;
  }
}

AsyncFn async_body(Cmd c) {
  switch (c) {
  case Cmd::IbtScan:
    return cmd_ibt_scan;
  case Cmd::IbtUploadBatch:
    return cmd_ibt_upload_batch;
  case Cmd::IbtUploadParts:
    return cmd_ibt_upload_parts;
  case Cmd::IbtRetryBatch:
    return cmd_ibt_retry_batch;
  case Cmd::AnalyzeBytes:
    return cmd_analyze_bytes;
  case Cmd::AnalyzeFile:
    return cmd_analyze_file;
  case Cmd::AnalyzeLocalLap:
    return cmd_analyze_local_lap;
  case Cmd::SplitLocalLap:
    return cmd_split_local_lap;
  case Cmd::ScanIbtMeta:
    return cmd_scan_ibt_meta;
  case Cmd::ExtractSeries:
    return cmd_extract_series;
  case Cmd::ExtractDelta:
    return cmd_extract_delta;
  case Cmd::ExtractTrackMap:
    return cmd_extract_track_map;
  case Cmd::ExtractTrackSections:
    return cmd_extract_track_sections;
  case Cmd::ConvertIbt:
    return cmd_convert_ibt;
  case Cmd::GetSession:
    return cmd_get_session;
  case Cmd::SaveSession:
    return cmd_save_session;
  case Cmd::RefreshSession:
    return cmd_refresh_session;
  case Cmd::ClearSession:
    return cmd_clear_session;
  case Cmd::CheckUpdate:
    return cmd_check_update;
  default:
    return nullptr;
  }
}

} // namespace

std::string not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string state_missing_text(std::string_view command) {
  return "command " + std::string(command) +
         " needs the application state `state`, which is not registered yet";
}

Outcome json_string(std::string_view text) {
  records::Writer w;
  w.string(text);
  return w.take();
}

Dispatcher::Dispatcher(Runtime& runtime) : runtime_(runtime) {}

void Dispatcher::register_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mu_);
  state_ = std::move(state);
}

void Dispatcher::register_link(std::shared_ptr<LinkPort> link) {
  std::lock_guard lock(mu_);
  link_ = std::move(link);
}

bool Dispatcher::dispatch(std::string_view window, std::string_view command, Args args,
                          Reply reply) {
  const Name* routed = route(command);
  if (routed == nullptr)
    return false;
  const Cmd cmd = routed->cmd;
  Call call;
  call.command = routed->text; // static: the task may outlive the caller's text
  call.window = std::string(window);
  call.args = std::move(args);
  call.reply = std::move(reply);
  call.runtime = &runtime_;
  {
    std::lock_guard lock(mu_);
    call.state = state_;
    call.link = link_;
  }
  if (const SyncFn body = sync_body(cmd)) {
    Outcome out;
    try {
      out = body(call);
    } catch (const std::bad_alloc&) {
      out = std::unexpected("command " + std::string(call.command) + " failed: out of memory");
    } catch (const std::exception& e) {
      out = std::unexpected("command " + std::string(call.command) + " failed: " + e.what());
    }
    call.reply(std::move(out));
    return true;
  }
  // The task owns the whole call; the dispatcher neither waits for it nor learns its outcome.
  const AsyncFn body = async_body(cmd);
  runtime_.spawn([body, call = std::move(call)]() mutable {
    try {
      body(call);
    } catch (const std::exception& e) {
      // Thrown while decoding or submitting, before the reply moved into a job.
      if (call.reply)
        call.reply(std::unexpected(background_task_failed(e.what())));
    }
  });
  return true;
}

Outcome invoke_and_wait(Dispatcher& dispatcher, std::string_view window, std::string_view command,
                        Args args) {
  auto done = std::make_shared<std::promise<Outcome>>();
  auto result = done->get_future();
  const bool handled = dispatcher.dispatch(window, command, std::move(args),
                                           [done](Outcome o) { done->set_value(std::move(o)); });
  if (!handled)
    return std::unexpected(not_found_text(command));
  return result.get();
}

} // namespace gridlune::commands

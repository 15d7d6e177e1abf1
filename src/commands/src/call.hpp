#pragma once
// One command call on its way through the dispatcher, and the command bodies' entry points.

#include <memory>
#include <string>
#include <string_view>

#include "gridlune/commands/app_state.hpp"
#include "gridlune/commands/args.hpp"
#include "gridlune/commands/dispatcher.hpp"
#include "gridlune/commands/runtime.hpp"
#include "gridlune/records/codec.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::commands {

struct Call {
  std::string_view command; // the static name the call was routed to
  std::string window;
  Args args;
  Reply reply;
  std::shared_ptr<AppState> state; // null: not registered
  std::shared_ptr<LinkPort> link;  // null: not registered
  Runtime* runtime = nullptr;
};

// The registered AppState, or the state-not-registered text.
inline std::expected<std::shared_ptr<AppState>, std::string> take_state(const Call& call) {
  if (!call.state)
    return std::unexpected(state_missing_text(call.command));
  return call.state;
}

// The compact JSON of a record whose writer can fail (a path without UTF-8 form).
template <class T> Outcome json_of(const T& record) {
  GL_TRY_RETURN(text, records::to_json(record));
  return std::move(*text);
}

// In an asynchronous command: `var` = expr, or the error is the reply and the command ends.
#define GL_TRY(var, expr)                                                                          \
  auto var = (expr);                                                                               \
  if (!var) {                                                                                      \
    call.reply(std::unexpected(std::move(var.error())));                                           \
    return;                                                                                        \
  }

Outcome json_string(std::string_view text);
inline Outcome json_null() {
  return std::string("null");
}

// The job that runs `job` and writes its answer with `to_reply`, so that the answer's text is
// written on the pool beside the work rather than on the few worker threads.
template <class T, class ToReply>
std::move_only_function<Outcome()>
answered_job(std::move_only_function<std::expected<T, std::string>()> job, ToReply to_reply) {
  return [job = std::move(job), to_reply = std::move(to_reply)]() mutable -> Outcome {
    GL_TRY_RETURN(outcome, job());
    return to_reply(*outcome);
  };
}

// Runs `job` on the blocking pool and replies with `to_reply` of its outcome.
template <class T, class ToReply>
void reply_after_job(Call& call, std::move_only_function<std::expected<T, std::string>()> job,
                     ToReply to_reply) {
  call.runtime->run_blocking<std::string>(
      answered_job<T>(std::move(job), std::move(to_reply)),
      [reply = std::move(call.reply)](Outcome outcome) mutable { reply(std::move(outcome)); });
}

// As reply_after_job, for a job that only computes (Runtime::run_compute).
template <class T, class ToReply>
void reply_after_compute(Call& call, std::move_only_function<std::expected<T, std::string>()> job,
                         ToReply to_reply) {
  call.runtime->run_compute<std::string>(
      answered_job<T>(std::move(job), std::move(to_reply)),
      [reply = std::move(call.reply)](Outcome outcome) mutable { reply(std::move(outcome)); });
}

// The command bodies; each is one row of the command table in dispatcher.cpp.
// --- synchronous commands (reply on the calling thread) ---
Outcome cmd_get_config(Call& call);
Outcome cmd_set_config(Call& call);
Outcome cmd_ibt_status(Call& call);
Outcome cmd_list_ibt_files(Call& call);
Outcome cmd_get_default_telemetry_dir(Call& call);
Outcome cmd_get_chosen_telemetry_dir(Call& call);
Outcome cmd_get_irm_status(Call& call);
Outcome cmd_get_iracing_connection(Call& call);
Outcome cmd_channel_options(Call& call);
Outcome cmd_read_track_svg(Call& call);
Outcome cmd_write_track_svg(Call& call);
Outcome cmd_read_track_assets(Call& call);
Outcome cmd_write_track_assets(Call& call);
Outcome cmd_read_business_error_codes(Call& call);
Outcome cmd_write_business_error_codes(Call& call);
Outcome cmd_report_client_error(Call& call);
Outcome cmd_handle_close_choice(Call& call);
Outcome cmd_set_launch_at_login(Call& call);
Outcome cmd_set_show_window_on_next_launch(Call& call);

// --- asynchronous commands (run as tasks on the runtime; they reply themselves) ---
void cmd_ibt_scan(Call& call);
void cmd_ibt_upload_batch(Call& call);
void cmd_ibt_upload_parts(Call& call);
void cmd_ibt_retry_batch(Call& call);
void cmd_analyze_bytes(Call& call);
void cmd_analyze_file(Call& call);
void cmd_analyze_local_lap(Call& call);
void cmd_split_local_lap(Call& call);
void cmd_scan_ibt_meta(Call& call);
void cmd_extract_series(Call& call);
void cmd_extract_delta(Call& call);
void cmd_extract_track_map(Call& call);
void cmd_extract_track_sections(Call& call);
void cmd_convert_ibt(Call& call);
void cmd_get_session(Call& call);
void cmd_save_session(Call& call);
void cmd_refresh_session(Call& call);
void cmd_clear_session(Call& call);
void cmd_check_update(Call& call);

} // namespace gridlune::commands

#include "gridlune/commands/dispatcher.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <future>
#include <new>

#include "call.hpp"
#include "gridlune/records/writer.hpp"

namespace gridlune::commands {

namespace {

Outcome cmd_is_dev_mode(Call& call) {
  auto state = take_state(call);
  return std::string(state && (*state)->context.dev_mode ? "true" : "false");
}

Outcome cmd_is_launch_at_login_supported(Call&) {
  return std::string("true");
}

using SyncFn = Outcome (*)(Call&);
using AsyncFn = void (*)(Call&);

// One command: its name and its body, which either replies on the calling thread before
// dispatch() returns (sync) or runs as a task on the runtime and replies itself (async).
struct Command {
  std::string_view name;
  SyncFn sync = nullptr;
  AsyncFn async = nullptr;
};

constexpr Command sync(std::string_view name, SyncFn body) {
  return Command{name, body, nullptr};
}
constexpr Command async(std::string_view name, AsyncFn body) {
  return Command{name, nullptr, body};
}

// Every command the interface can call, one row each.
constexpr Command kCommands[] = {
    sync("get_config", cmd_get_config),
    sync("set_config", cmd_set_config),
    sync("ibt_status", cmd_ibt_status),
    sync("is_dev_mode", cmd_is_dev_mode),
    sync("list_ibt_files", cmd_list_ibt_files),
    sync("get_default_telemetry_dir", cmd_get_default_telemetry_dir),
    sync("get_chosen_telemetry_dir", cmd_get_chosen_telemetry_dir),
    sync("get_irm_status", cmd_get_irm_status),
    sync("get_iracing_connection", cmd_get_iracing_connection),
    sync("get_channel_options", cmd_channel_options),
    sync("channel_info_list", cmd_channel_options),
    sync("read_track_svg", cmd_read_track_svg),
    sync("write_track_svg", cmd_write_track_svg),
    sync("read_track_assets", cmd_read_track_assets),
    sync("write_track_assets", cmd_write_track_assets),
    sync("read_business_error_codes", cmd_read_business_error_codes),
    sync("write_business_error_codes", cmd_write_business_error_codes),
    sync("report_client_error", cmd_report_client_error),
    sync("handle_close_choice", cmd_handle_close_choice),
    sync("set_launch_at_login", cmd_set_launch_at_login),
    sync("is_launch_at_login_supported", cmd_is_launch_at_login_supported),
    sync("set_show_window_on_next_launch", cmd_set_show_window_on_next_launch),
    async("ibt_scan", cmd_ibt_scan),
    async("ibt_upload_batch", cmd_ibt_upload_batch),
    async("ibt_upload_parts", cmd_ibt_upload_parts),
    async("ibt_retry_batch", cmd_ibt_retry_batch),
    async("analyze_bytes", cmd_analyze_bytes),
    async("analyze_file", cmd_analyze_file),
    async("analyze_local_lap", cmd_analyze_local_lap),
    async("split_local_lap", cmd_split_local_lap),
    async("scan_ibt_meta", cmd_scan_ibt_meta),
    async("extract_series", cmd_extract_series),
    async("extract_delta", cmd_extract_delta),
    async("extract_track_map", cmd_extract_track_map),
    async("extract_track_sections", cmd_extract_track_sections),
    async("convert_ibt", cmd_convert_ibt),
    async("get_session", cmd_get_session),
    async("save_session", cmd_save_session),
    async("refresh_session", cmd_refresh_session),
    async("clear_session", cmd_clear_session),
    async("check_update", cmd_check_update),
};

// The table's rows grouped by the length of their names, made when compiling. A lookup looks
// only at the rows of the asked name's length, compares their first eight characters as one
// number and the whole name only when those match; it allocates nothing.
class Routes {
public:
  static constexpr std::size_t kCount = std::size(kCommands);

  consteval Routes() {
    for (const auto& c : kCommands) {
      if (c.name.empty() || c.name.size() > kMaxName)
        throw "a command needs a name of 1 to kMaxName characters";
      for (const auto& other : kCommands)
        if (&other != &c && other.name == c.name)
          throw "two commands have the same name";
      ++first_[c.name.size() + 1];
    }
    for (std::size_t n = 1; n <= kMaxName + 1; ++n)
      first_[n] += first_[n - 1];
    std::array<std::uint8_t, kMaxName + 1> next = {};
    for (std::size_t n = 0; n <= kMaxName; ++n)
      next[n] = first_[n];
    for (const auto& c : kCommands)
      rows_[next[c.name.size()]++] = Row{head(c.name), &c};
  }

  // The row of that exact name, or nullptr.
  const Command* find(std::string_view name) const {
    if (name.size() > kMaxName)
      return nullptr;
    const std::size_t end = first_[name.size() + 1];
    std::size_t k = first_[name.size()];
    if (k == end)
      return nullptr;
    const std::uint64_t h = head_at_run_time(name);
    for (; k < end; ++k) {
      const Row& r = rows_[k];
      if (r.head == h && name == r.command->name)
        return r.command;
    }
    return nullptr;
  }

private:
  static constexpr std::size_t kMaxName = 48;

  struct Row {
    std::uint64_t head = 0; // the name's first eight characters (fewer for a shorter name)
    const Command* command = nullptr;
  };

  static constexpr std::uint64_t head(std::string_view name) {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < 8 && i < name.size(); ++i)
      h |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    return h;
  }
  // head() with one load where the name is long enough (the character order above is the
  // memory order of a little-endian number).
  static std::uint64_t head_at_run_time(std::string_view name) {
    if constexpr (std::endian::native == std::endian::little) {
      if (name.size() >= 8) {
        std::uint64_t h = 0;
        std::memcpy(&h, name.data(), 8);
        return h;
      }
    }
    return head(name);
  }

  std::array<std::uint8_t, kMaxName + 2> first_ = {}; // rows of length n: [first_[n], first_[n+1])
  std::array<Row, kCount> rows_ = {};
};

constexpr Routes kRoutes;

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
  const Command* routed = kRoutes.find(command);
  if (routed == nullptr)
    return false;
  Call call;
  call.command = routed->name; // static: the task may outlive the caller's text
  call.window = std::string(window);
  call.args = std::move(args);
  call.reply = std::move(reply);
  call.runtime = &runtime_;
  {
    std::lock_guard lock(mu_);
    call.state = state_;
    call.link = link_;
  }
  if (const SyncFn body = routed->sync) {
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
  const AsyncFn body = routed->async;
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

#pragma once
// The command dispatcher: the one way the interface reaches the core.
//
// The shell (the interface bridge) hands every call to dispatch() with the calling window's label,
// the command name and the argument object. Names are matched exactly and case-sensitively
// against the 41 commands. A synchronous command runs on the calling thread (the shell's event
// loop) and replies before dispatch() returns; an asynchronous one is started on the runtime and
// replies later from a runtime thread. Every reply is either the result's JSON text or the error
// text, which the shell hands to the interface as a JSON string.
//
//   commands::Dispatcher d(runtime);
//   d.register_state(state);           // once AppState exists; until then commands that need
//   d.register_link(link);             // state answer the state-not-registered text
//   bool handled = d.dispatch("main", "get_config", Args::from_json(body),
//                             [](Outcome o) { ... });
//   if (!handled) reply_error(not_found_text(name));
//
// Events for the interface (ibt://event, ibt-meta://scan, iracing://status, ...) leave through
// the Shell given in CommandContext.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "gridlune/commands/app_state.hpp"
#include "gridlune/commands/args.hpp"
#include "gridlune/commands/runtime.hpp"
#include "gridlune/commands/services.hpp"

namespace gridlune::commands {

// The JSON text of the result, or the error text.
using Outcome = std::expected<std::string, std::string>;
using Reply = std::move_only_function<void(Outcome)>;

// The shell's answer to a name no command has.
std::string not_found_text(std::string_view command);
// The answer of a command that needs a state nobody registered.
std::string state_missing_text(std::string_view command);

class Dispatcher {
public:
  explicit Dispatcher(Runtime& runtime);

  void register_state(std::shared_ptr<AppState> state);
  // The simulator link's state, read by get_iracing_connection.
  void register_link(std::shared_ptr<LinkPort> link);

  // False when no command has this name: `reply` is dropped unanswered. Otherwise `reply` is
  // called exactly once, whatever the outcome. Call it from one thread (the event loop).
  bool dispatch(std::string_view window, std::string_view command, Args args, Reply reply);

  Runtime& runtime() noexcept { return runtime_; }

private:
  Runtime& runtime_;
  std::mutex mu_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<LinkPort> link_;
};

// Dispatches and waits for the reply (asynchronous commands included). Not for the event loop's
// thread; for tools and tests. Unknown names give not_found_text() as the error.
Outcome invoke_and_wait(Dispatcher& dispatcher, std::string_view window, std::string_view command,
                        Args args);

} // namespace gridlune::commands

// invoke NAME [ARGS_JSON] [--root DIR]: runs one command of the program in process, against a
// fresh application state whose root is DIR, and prints its JSON reply (asynchronous commands are
// awaited). An error reply is printed to stderr with exit code 1. ARGS_JSON may be "@FILE" to
// read the argument object from a file. Events the command emits are printed to stderr.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "command.hpp"
#include "gridlune/commands/app_state.hpp"
#include "gridlune/commands/dispatcher.hpp"
#include "gridlune/commands/runtime.hpp"
#include "gridlune/commands/wiring.hpp"
#include "gridlune/core/paths/app_paths.hpp"
#include "gridlune/logging/setup.hpp"

namespace gridlune::dev {
namespace {

constexpr const char* kUsage = "invoke NAME [ARGS_JSON|@FILE] [--root DIR]";

// Events go to stderr, one line each, so stdout holds only the reply.
class PrintingShell final : public commands::Shell {
public:
  void emit(std::string_view name, std::string_view payload) override {
    std::fprintf(stderr, "event %.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(payload.size()), payload.data());
  }
  void show_window(std::string_view label) override {
    std::fprintf(stderr, "window show %.*s\n", static_cast<int>(label.size()), label.data());
  }
  void hide_window(std::string_view label) override {
    std::fprintf(stderr, "window hide %.*s\n", static_cast<int>(label.size()), label.data());
  }
  void exit(int code) override { std::fprintf(stderr, "exit %d\n", code); }
};

int run_invoke(const std::vector<std::string>& args) {
  std::string name;
  std::optional<std::string> json;
  std::optional<std::filesystem::path> root;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--root") {
      if (i + 1 >= args.size())
        return usage_error(kUsage);
      root = std::filesystem::path(args[++i]);
    } else if (name.empty()) {
      name = args[i];
    } else if (!json) {
      json = args[i];
    } else {
      return usage_error(kUsage);
    }
  }
  if (name.empty())
    return usage_error(kUsage);
  if (json && json->starts_with('@')) {
    std::ifstream in(std::filesystem::path(json->substr(1)), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", json->c_str() + 1);
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    json = text.str();
  }

  // Standard output carries the reply alone: log lines go out as events, on stderr.
  auto shell = std::make_shared<PrintingShell>();
  logging::Targets targets;
  targets.standard_output = false;
  logging::init(targets);
  logging::set_interface_sink(shell);

  commands::CommandContext context;
  context.paths =
      root ? core::paths::AppPaths(root) : core::paths::AppPaths::resolve(*context.folders);
  context.shell = shell;
  commands::Runtime runtime;
  commands::Dispatcher dispatcher(runtime);
  commands::ServiceOptions options;
  options.start_uploader = false;
  auto services = commands::default_services(context, nullptr, options);
  auto state = commands::AppState::create(std::move(context), std::move(services));
  dispatcher.register_state(state);
  const auto reply = commands::invoke_and_wait(dispatcher, commands::kMainWindow, name,
                                               json ? commands::Args::from_json(std::move(*json))
                                                    : commands::Args());
  commands::shutdown_services(*state); // the run ends normally
  if (!reply) {
    std::fprintf(stderr, "%s\n", reply.error().c_str());
    logging::set_interface_sink(nullptr);
    return 1;
  }
  std::fwrite(reply->data(), 1, reply->size(), stdout);
  std::fputc('\n', stdout);
  logging::set_interface_sink(nullptr);
  return 0;
}

const Registrar reg("invoke", kUsage, run_invoke);

} // namespace
} // namespace gridlune::dev

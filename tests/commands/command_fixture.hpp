#pragma once
// A fresh application state over a temporary root, its dispatcher and runtime, and a call helper
// that waits for the reply (asynchronous commands included).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gridlune/commands/app_state.hpp"
#include "gridlune/commands/dispatcher.hpp"
#include "gridlune/commands/runtime.hpp"
#include "gridlune/platform/autostart.hpp"
#include "gridlune/records/writer.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::commands::test {

struct CommandFixture {
  testkit::TempDir dir{"gridlune-commands"};
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<platform::FakeAutostart> autostart = std::make_shared<platform::FakeAutostart>();
  Runtime runtime;
  Dispatcher dispatcher{runtime};
  std::shared_ptr<AppState> state;

  // The root is `dir/root` (not created); `no_root` leaves it unknown.
  explicit CommandFixture(AppServices services = {}, bool no_root = false,
                          std::vector<std::string> args = {}) {
    CommandContext ctx;
    if (!no_root)
      ctx.paths = core::paths::AppPaths(dir / "root");
    ctx.shell = shell;
    ctx.autostart = autostart;
    ctx.args = std::move(args);
    state = AppState::create(std::move(ctx), std::move(services));
    dispatcher.register_state(state);
  }

  Outcome call(std::string_view name, std::string json = "{}") {
    return invoke_and_wait(dispatcher, kMainWindow, name, Args::from_json(std::move(json)));
  }
  // The reply text, or "ERR:" followed by the error text.
  std::string text(std::string_view name, std::string json = "{}") {
    auto o = call(name, std::move(json));
    return o ? *o : "ERR:" + o.error();
  }
};

// A JSON string literal of a text (for paths inside argument objects).
inline std::string json_quoted(std::string_view text) {
  records::Writer w;
  w.string(text);
  return w.take();
}

} // namespace gridlune::commands::test

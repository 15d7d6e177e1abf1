// irm-record DIR [--user-id ID] [--object-suffix TEXT]: records races from the simulator's
// shared memory (or the stand-in's) into DIR with the engine, the recorder and the capture loop
// as the program runs them, printing each hand-off as one JSON line
// {"path":…,"partIndex":…,"meta":{IrmPartMeta}}; ends when a recorded race window ends, or on
// SIGINT. Log lines go to standard error. Without --user-id the user id is "dev".
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command.hpp"
#include "gridlune/core/irm/capture_loop.hpp"
#include "gridlune/logging/setup.hpp"
#include "ibt_json.hpp"
#include "irsdk/live_source.hpp"

namespace gridlune::dev {
namespace {

constexpr const char* kUsage = "irm-record DIR [--user-id ID] [--object-suffix TEXT]";

std::atomic<bool> g_interrupted{false};
extern "C" void on_interrupt(int) {
  g_interrupted.store(true);
}

class StderrLog final : public platform::EventSink {
public:
  void emit(std::string_view, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(payload.size()), payload.data());
  }

private:
  std::mutex mutex_;
};

class PrintingSink final : public core::irm::IrmPartSink {
public:
  void enqueue_part(const std::filesystem::path& path, const records::IrmPartMeta& m,
                    std::uint32_t index) override {
    const std::string line =
        "{\"path\":" + json_string(path.string()) + ",\"partIndex\":" + std::to_string(index) +
        ",\"meta\":{\"session_id\":" + json_string(m.session_id) +
        ",\"driver_name\":" + json_string(m.driver_name) +
        ",\"track_name\":" + json_string(m.track_name) +
        ",\"track_id\":" + json_string(m.track_id) + ",\"season_id\":" + json_string(m.season_id) +
        ",\"series_id\":" + json_string(m.series_id) +
        ",\"subsession_id\":" + json_string(m.subsession_id) + "}}\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  void reset_uploaded_parts() override {}
};

int run_irm_record(const std::vector<std::string>& args) {
  if (args.empty())
    return usage_error(kUsage);
  const std::filesystem::path dir = args[0];
  std::string user = "dev";
  std::string suffix;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size())
      return usage_error(kUsage);
    if (args[i] == "--user-id")
      user = args[i + 1];
    else if (args[i] == "--object-suffix")
      suffix = args[i + 1];
    else
      return usage_error(kUsage);
  }
  logging::Targets targets;
  targets.standard_output = false;
  logging::init(targets);
  logging::set_interface_sink(std::make_shared<StderrLog>());
  std::signal(SIGINT, on_interrupt);

  auto sdk = irsdk::make_system_sdk(irsdk::SdkObjectNames::with_suffix(suffix));
  core::irm::IrmEngine engine(dir, std::make_shared<PrintingSink>(),
                              [user] { return std::optional<std::string>(user); });
  irsdk::IrmSource source(irsdk::IrsdkConfig{}, *sdk);
  std::atomic<bool> stop{false};
  std::atomic<bool> recording{false};
  std::thread capture([&] { core::irm::run_capture_loop(engine, source, stop, recording); });
  // The window has ended once a recording was seen and is over.
  bool seen = false;
  while (!g_interrupted.load()) {
    const bool now = recording.load();
    if (seen && !now)
      break;
    seen = seen || now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  capture.join();
  logging::set_interface_sink(nullptr);
  return 0;
}

const Registrar reg("irm-record", kUsage, run_irm_record);

} // namespace
} // namespace gridlune::dev

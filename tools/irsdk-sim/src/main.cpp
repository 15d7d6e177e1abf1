// irsdk-sim: plays a recorded IBT file into the simulator's SDK shared memory the way the
// simulator publishes live telemetry, so the live paths (link monitor, IRM recording) run
// without the simulator. Prints one JSON line per event on standard output:
//   {"event":"ready",...}      the memory is up and the first frame is written
//   {"event":"broadcast",...}  a broadcast message arrived (the telemetry command)
//   {"event":"sessionInfo",...} the other session info was published
//   {"event":"stopped",...}    the status is cleared and the objects are about to go
// Exit code 0 after a clean stop, 1 on an error (text on standard error), 2 on a usage error.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gridlune/platform/broadcast_message.hpp"
#include "gridlune/platform/console.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/named_event.hpp"
#include "gridlune/platform/shared_memory.hpp"
#include "irsdk/sdk_system.hpp"
#include "irsdk_sim/command_line.hpp"
#include "irsdk_sim/player.hpp"

namespace {

using namespace gridlune;

std::atomic<int> g_stop{0}; // 0 running, else the reason: 1 signal, 2 end of input

extern "C" void on_signal(int) {
  g_stop.store(1);
}

void line(const std::string& json) {
  std::fputs((json + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string os_call(const platform::OsCallError& e) {
  return e.operation + " failed with error " + std::to_string(e.code);
}

int run(const irsdk_sim::CommandLine& cl) {
  auto recording = irsdk_sim::load_recording(cl.ibt);
  if (!recording) {
    std::fprintf(stderr, "%s\n", recording.error().c_str());
    return 1;
  }
  irsdk_sim::PlayerOptions options;
  options.loop = cl.loop;
  options.overrides = cl.overrides;
  options.session_info_at = cl.session_info_at;
  if (cl.session_info_file) {
    auto text = platform::read_whole_file(*cl.session_info_file);
    if (!text) {
      std::fprintf(stderr, "%s: %s\n", cl.session_info_file->c_str(), text.error().c_str());
      return 1;
    }
    options.session_info = std::string(text->begin(), text->end());
  }
  auto player = irsdk_sim::Player::create(std::move(*recording), std::move(options));
  if (!player) {
    std::fprintf(stderr, "%s\n", player.error().c_str());
    return 1;
  }

  const auto names = irsdk::SdkObjectNames::with_suffix(cl.object_suffix);
  auto memory = platform::SharedMemoryOwner::create(names.memory, player->image_size());
  if (!memory) {
    std::fprintf(stderr, "shared memory %s: %s\n", names.memory.c_str(),
                 os_call(memory.error()).c_str());
    return 1;
  }
  auto event = platform::NamedEventSource::create(names.data_valid_event);
  if (!event) {
    std::fprintf(stderr, "event %s: %s\n", names.data_valid_event.c_str(),
                 os_call(event.error()).c_str());
    return 1;
  }
  auto listener = platform::BroadcastListener::create(names.broadcast);
  if (!listener) {
    std::fprintf(stderr, "broadcast %s: %s\n", names.broadcast.c_str(),
                 os_call(listener.error()).c_str());
    return 1;
  }

  player->start({reinterpret_cast<std::uint8_t*>(memory->data()), memory->size()});
  player->step();
  player->set_connected(true);
  event->signal();
  const auto& rec = player->recording();
  const double rate = cl.rate.value_or(static_cast<double>(rec.tick_rate));
  line("{\"event\":\"ready\",\"memory\":\"" + names.memory + "\",\"size\":" +
       std::to_string(memory->size()) + ",\"vars\":" + std::to_string(rec.vars.size()) +
       ",\"bufLen\":" + std::to_string(rec.buf_len) + ",\"frames\":" +
       std::to_string(rec.frame_count) + ",\"tickRate\":" + std::to_string(rec.tick_rate) + "}");

  if (cl.stop_on_eof) {
    std::thread([] {
      while (std::fgetc(stdin) != EOF) {
      }
      g_stop.store(2);
    }).detach();
  }

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  const auto period =
      rate > 0 ? std::chrono::duration<double>(1.0 / rate) : std::chrono::duration<double>(0);
  std::string reason = "signal";
  std::uint64_t since_poll = 0;
  while (g_stop.load() == 0) {
    const auto due = started + std::chrono::duration_cast<Clock::duration>(
                                   period * static_cast<double>(player->frames_written()));
    // Waiting for the next frame is waiting for broadcasts; at an unlimited rate the listener is
    // looked at every 64 frames.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
      const bool look = rate > 0 || ++since_poll % 64 == 0;
      if (!look)
        break;
      const auto wait =
          std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(100));
      if (auto m = listener->receive(wait)) {
        line("{\"event\":\"broadcast\",\"first\":" + std::to_string(m->first) + ",\"second\":" +
             std::to_string(m->second) + ",\"command\":" + std::to_string(m->first & 0xffff) +
             ",\"argument\":" + std::to_string((m->first >> 16) & 0xffff) + "}");
        continue;
      }
      if (g_stop.load() != 0 || Clock::now() >= due)
        break;
    }
    if (g_stop.load() != 0)
      break;
    if (!player->step()) {
      reason = "end";
      break;
    }
    event->signal();
    if (player->session_info_changed())
      line(
          "{\"event\":\"sessionInfo\",\"update\":" + std::to_string(player->session_info_update()) +
          ",\"frame\":" + std::to_string(player->frames_written()) + "}");
  }
  if (g_stop.load() == 2)
    reason = "eof";
  // Readers see the simulator leave before its objects go.
  player->set_connected(false);
  event->signal();
  line("{\"event\":\"stopped\",\"reason\":\"" + reason +
       "\",\"frames\":" + std::to_string(player->frames_written()) + "}");
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  platform::use_binary_stdio();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto cl = irsdk_sim::parse_command_line(args);
  if (!cl) {
    std::fprintf(stderr,
                 "%s\nusage: irsdk-sim --ibt FILE [--rate HZ] [--loop] [--set VAR=VALUE@SECONDS "
                 "...] [--session-info FILE [--session-info-at SECONDS]] [--object-suffix TEXT] "
                 "[--stop-on-eof]\n",
                 cl.error().c_str());
    return 2;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  return run(*cl);
}

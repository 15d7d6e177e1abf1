// The program the crash test kills. Each run is a recording session of its own, recorded the way
// the engine records one: a session note first, then IRM segments through the session recorder,
// each closed segment given a ledger line (name and MD5) and then queued, its name appended to
// queued.txt once the queue has it. The segments go up with the real workers over the system's
// HTTP client. At start the uploader queues what earlier runs left out of the queue; those get a
// ledger line too, and their names go to recovered.txt, before "ready" is written on standard
// output (the test kills only after it). Once the ledger names <segments> segments the session
// is finished and queued, and the program exits 0 as soon as the queue is empty.
//
//   upload_soak_child <root> <hub base> <segments> <run> [slots]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "gridlune/core/auth/token_refresher.hpp"
#include "gridlune/core/irm/segment_recovery.hpp"
#include "gridlune/core/irm/session_recorder.hpp"
#include "gridlune/core/irm/upload_worker.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/md5.hpp"

namespace fs = std::filesystem;
using namespace gridlune;

namespace {

std::size_t ledger_names(const fs::path& ledger) {
  std::ifstream in(ledger);
  std::set<std::string> names;
  for (std::string name, md5; in >> name >> md5;)
    names.insert(name);
  return names.size();
}

void note(const fs::path& file, const std::string& line) {
  std::ofstream out(file, std::ios::app);
  out << line << '\n';
}

std::string md5_of(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes)
    return "unreadable";
  return platform::md5_hex(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: upload_soak_child <root> <hub> <segments> <run> [slots]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::string hub = argv[2];
  const std::size_t segments = static_cast<std::size_t>(std::atoi(argv[3]));
  const int run = std::atoi(argv[4]);
  const std::size_t slots = argc > 5 ? static_cast<std::size_t>(std::atoi(argv[5])) : 4;
  const fs::path recordings = root / "irm-recordings";
  const fs::path ledger = root / "ledger.txt";
  fs::create_directories(recordings);

  core::irm::IrmUploaderServices s;
  s.queue_file = root / "irm-upload-queue.json";
  s.recordings_dir = recordings;
  s.connected = [] { return false; };
  s.upload_slots = std::make_shared<core::uploads::UploadSlots>(slots);
  s.tokens = core::uploads::refresher_tokens(
      std::make_shared<core::auth::TokenRefresher>(core::paths::AppPaths(root)));
  s.hub_base_url = hub;
  core::irm::IrmUploader uploader(std::move(s));
  const auto& recovered = uploader.recovered();
  for (const auto& p : recovered.queued) {
    note(ledger, p.filename().string() + ' ' + md5_of(p));
    const bool cut =
        std::find(recovered.cut.begin(), recovered.cut.end(), p) != recovered.cut.end();
    note(root / "recovered.txt", p.filename().string() + (cut ? " cut" : " whole"));
  }
  uploader.start_workers();
  // The test's clock for its kill starts here, so that a slow start does not eat the run.
  std::cout << "ready" << std::endl;

  std::mt19937_64 dice(static_cast<std::uint64_t>(run) * 7919u + 17u);
  if (ledger_names(ledger) < segments) {
    const std::string unique_id = "soak" + std::to_string(run);
    const platform::LocalDateTime at{2026, 12, 17, 12, run / 60 % 60, run % 60};
    const records::IrmPartMeta meta{
        "soak-" + std::to_string(run), "Driver", "track", "1", "2", "3", "4"};
    if (auto noted = core::irm::write_session_note(
            recordings, core::irm::recording_base_name(unique_id, at), meta);
        !noted) {
      std::cerr << noted.error() << '\n';
      return 3;
    }
    const format_irm::IrmLayout layout{
        {{"Speed", "", "m/s", 4, 0, 1, false}}, {'-', '-', '-', '\n'}, 2, 60};
    auto recorder = core::irm::SessionRecorder::open(
        recordings, unique_id, at, std::make_shared<core::irm::CreatedPaths>(),
        std::make_shared<std::atomic<std::uint32_t>>(0), 40'000 + dice() % 600'000, layout);
    if (!recorder) {
      std::cerr << recorder.error() << '\n';
      return 3;
    }
    std::uint32_t part_index = 0;
    const auto hand_off = [&](const std::vector<fs::path>& closed) {
      for (const auto& p : closed) {
        note(ledger, p.filename().string() + ' ' + md5_of(p));
        uploader.enqueue_part(p, meta, part_index++);
        note(root / "queued.txt", p.filename().string());
      }
    };
    for (std::uint64_t seq = 0; ledger_names(ledger) < segments; ++seq) {
      format_irm::CapturedFrame frame{std::vector<std::uint8_t>(1000 + dice() % 7000), seq,
                                      seq * 16, static_cast<std::uint32_t>(seq)};
      for (auto& b : frame.bytes)
        b = static_cast<std::uint8_t>(dice());
      if (auto written = recorder->write_frame(layout, frame); !written) {
        std::cerr << written.error() << '\n';
        return 3;
      }
      hand_off(recorder->take_closed());
      std::this_thread::sleep_for(std::chrono::microseconds(300 + dice() % 1500));
    }
    auto last = recorder->finish();
    if (!last) {
      std::cerr << last.error() << '\n';
      return 3;
    }
    hand_off(*last);
    core::irm::remove_session_note(recordings, core::irm::recording_base_name(unique_id, at));
  }
  for (;;) {
    const auto st = uploader.upload_status();
    if (st.pending == 0 && !st.in_flight) {
      // A part between its attempt's end and its outcome is neither pending nor in flight; the
      // file tells for sure.
      std::ifstream in(root / "irm-upload-queue.json");
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text == "[]")
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

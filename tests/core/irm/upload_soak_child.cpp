// The program the crash test kills: it records segments into irm-recordings (a ledger line is
// appended once a segment's file is written, just before it is queued, and its name to
// queued.txt once the queue has it), uploads them with the real workers over the system's HTTP
// client, and exits 0 once every recorded segment has left the queue. Each run is a recording
// session of its own, as every start of the engine is. It writes "ready" on its standard output
// once its workers run.
//
//   upload_soak_child <root> <hub base> <segments> <run> [slots]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "gridlune/core/auth/token_refresher.hpp"
#include "gridlune/core/irm/upload_worker.hpp"
#include "gridlune/platform/md5.hpp"

namespace fs = std::filesystem;
using namespace gridlune;

namespace {

int ledger_lines(const fs::path& ledger) {
  std::ifstream in(ledger);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty())
      ++n;
  }
  return n;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: upload_soak_child <root> <hub> <segments> <run> [slots]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::string hub = argv[2];
  const int segments = std::atoi(argv[3]);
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
  uploader.start_workers();
  // The test's clock for its kill starts here, so that a slow start does not eat the run.
  std::cout << "ready" << std::endl;

  std::mt19937_64 dice(static_cast<std::uint64_t>(run) * 7919u + 17u);
  for (int k = ledger_lines(ledger); k < segments; k = ledger_lines(ledger)) {
    const std::string name = "seg-" + std::to_string(run) + "-" + std::to_string(k) + ".irm";
    const fs::path path = recordings / name;
    std::string bytes(20'000 + dice() % 600'000, '\0');
    for (auto& c : bytes)
      c = static_cast<char>(dice());
    {
      std::ofstream out(path, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    {
      std::ofstream out(ledger, std::ios::app);
      out << name << ' ' << platform::md5_hex(bytes) << '\n';
    }
    const records::IrmPartMeta meta{
        "soak-" + std::to_string(run), "Driver", "track", "1", "2", "3", "4"};
    uploader.enqueue_part(path, meta, static_cast<std::uint32_t>(k + 1));
    {
      std::ofstream out(root / "queued.txt", std::ios::app);
      out << name << '\n';
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + dice() % 60));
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

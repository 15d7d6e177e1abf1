// Every file the program keeps, against what a damaged or hostile folder may hold at its name:
// nothing, bad content, a file over its size limit, a symbolic link (to a file elsewhere, to an
// endless device), a folder, a FIFO. No owner follows a link, waits on a FIFO, reads without
// bound or logs the file's content; what it cannot use it sets aside as "<name>.bad" with a
// warning (the caches answer the reason instead).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "command_fixture.hpp"
#include "gridlune/core/analytics/crash_marker.hpp"
#include "gridlune/core/analytics/event_queue.hpp"
#include "gridlune/core/analytics/install_id.hpp"
#include "gridlune/core/auth/session_store.hpp"
#include "gridlune/core/config/config_store.hpp"
#include "gridlune/core/irm/upload_queue.hpp"
#include "gridlune/core/records/upload_queue.hpp"
#include "gridlune/logging/capture.hpp"

namespace gridlune::commands {
namespace {

namespace fs = std::filesystem;
using core::paths::AppPaths;
using test::CommandFixture;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// What an owner does with an unusable file.
enum class Handling {
  Loaded,   // the content is used: no warning, nothing moved
  Quiet,    // nothing to handle: no warning, nothing moved
  Aside,    // moved to "<name>.bad" with a warning; the owner goes on without it
  Replaced, // a warning, and the owner writes its own content over it in place
  Answered, // the command answers why, and nothing is moved or logged
};

struct Kind {
  const char* name;
  fs::path file; // under the root
  std::uint64_t limit;
  // Content the owner loads; padded with white space past the limit, it must not be loaded.
  std::function<std::string(const AppPaths&)> valid;
  std::string corrupt;   // content that is not what the owner expects
  Handling on_corrupt;   // and what the owner does with it
  Handling on_oversized; // a file one byte over the limit
  Handling on_unusable;  // a link, a folder, a FIFO
  const char* fresh;     // the owner's result when it found nothing usable
  const char* loaded;    // and when it loaded `valid`
  // Runs the owner's read of its file (and, for the configuration, the next save).
  std::function<std::string(CommandFixture&, const AppPaths&)> load;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"Config", "config.json", core::config::kConfigFileLimit,
       [](const AppPaths&) { return std::string("{\"uploadTelemetry\":true}"); },
       "{\"uploadTelemetry\":tr", Handling::Aside, Handling::Aside, Handling::Aside, "defaults",
       "file",
       [](CommandFixture&, const AppPaths& paths) {
         const auto config = core::config::effective_config(paths);
         records::AppConfigPatch patch;
         patch.launch_at_login = true;
         (void)core::config::save_config(paths, patch); // sets the unusable file aside first
         return std::string(config == core::config::default_config(paths) ? "defaults" : "file");
       }},
      {"Session", "session.json", core::auth::kSessionFileLimit,
       [](const AppPaths&) {
         return std::string(R"({"accessToken":"LEAKY-TOKEN","refreshToken":"LEAKY-TOKEN"})");
       },
       "{\"accessToken\":\"LEAKY-TOKEN\",\"refreshTo", Handling::Aside, Handling::Aside,
       Handling::Aside, "none", "session",
       [](CommandFixture&, const AppPaths& paths) {
         return std::string(core::auth::load_session(paths) ? "session" : "none");
       }},
      {"IrmQueue", "irm-upload-queue.json", core::irm::kUploadQueueFileLimit,
       [](const AppPaths& paths) {
         records::PendingPart part;
         part.path = *paths.irm_recordings_dir() / "a.irm";
         return "[" + part.serialize().value() + "]";
       },
       "[{\"path\":", Handling::Aside, Handling::Aside, Handling::Aside, "0", "1",
       [](CommandFixture&, const AppPaths& paths) {
         core::irm::UploadQueue queue(*paths.irm_upload_queue_file(), *paths.irm_recordings_dir());
         return std::to_string(queue.counts().pending);
       }},
      {"EventQueue", "analytics/events.json", core::analytics::kQueueFileLimit,
       [](const AppPaths&) {
         return std::string(
             R"([{"id":1,"kind":"client.error","name":"a","message":"m","location":"l",)"
             R"("detail":"d","occurrences":1,"value":1,"windowStartMs":5,"nextRetryMs":0}])");
       },
       "[{\"id\":", Handling::Aside, Handling::Aside, Handling::Aside, "0", "1",
       [](CommandFixture&, const AppPaths& paths) {
         auto queue = core::analytics::load_queue(*paths.analytics_dir());
         return std::to_string(core::analytics::take_due_events(*queue, 0, 1000).size());
       }},
      {"InstallId", "analytics/install-id", core::analytics::kInstallIdFileLimit,
       [](const AppPaths&) { return std::string("abcdefgh-1234"); }, std::string(3000, 'x') + "!",
       Handling::Replaced, Handling::Aside, Handling::Aside, "new", "kept",
       [](CommandFixture&, const AppPaths& paths) {
         const auto id = core::analytics::load_or_create_install_id(*paths.analytics_dir());
         if (id == "abcdefgh-1234")
           return std::string("kept");
         const bool stored = read_text(*paths.analytics_dir() / "install-id") == id;
         return std::string(core::analytics::is_valid_install_id(id) && stored ? "new" : "no id");
       }},
      {"CrashMarker", "analytics/session.json", core::analytics::kMarkerFileLimit,
       [](const AppPaths&) {
         return std::string(R"({"startedAtMs":5,"appVersion":"1.0.1","panicRecorded":false})");
       },
       "{\"startedAt", Handling::Replaced, Handling::Replaced, Handling::Aside, "written",
       "unclean",
       [](CommandFixture&, const AppPaths& paths) {
         const auto opening =
             core::analytics::open_session_marker(*paths.analytics_dir(), "1.0.1", 1000);
         const bool written =
             opening.marker->active() &&
             read_text(*paths.analytics_dir() / "session.json") ==
                 R"({"startedAtMs":1000,"appVersion":"1.0.1","panicRecorded":false})";
         if (!written)
           return std::string("not written");
         return std::string(opening.previous_unclean ? "unclean" : "written");
       }},
      {"TrackAssets", "cache/track/assets.json", 16 << 20,
       [](const AppPaths&) { return std::string("{\"tracks\":[]}"); }, "{\"tracks\":\"\xFF\"}",
       Handling::Answered, Handling::Answered, Handling::Answered, "null", R"("{\"tracks\":[]}")",
       [](CommandFixture& f, const AppPaths&) { return f.text("read_track_assets"); }},
  };
  return all;
}

enum class Plant { Nothing, Valid, Corrupt, Oversized, LinkToFile, LinkToDevice, Folder, Fifo };

struct Cell {
  std::size_t kind;
  Plant plant;
};

std::string cell_name(const ::testing::TestParamInfo<Cell>& info);

void PrintTo(const Cell& c, std::ostream* os) {
  *os << cell_name(::testing::TestParamInfo<Cell>(c, 0));
}

std::string cell_name(const ::testing::TestParamInfo<Cell>& info) {
  static const char* const plants[] = {"Missing",    "Valid",        "Corrupt", "Oversized",
                                       "LinkToFile", "LinkToDevice", "Folder",  "Fifo"};
  return std::string(kinds()[info.param.kind].name) + "_" +
         plants[static_cast<int>(info.param.plant)];
}

std::vector<Cell> all_cells() {
  std::vector<Cell> cells;
  for (std::size_t k = 0; k < kinds().size(); ++k)
    for (Plant p : {Plant::Nothing, Plant::Valid, Plant::Corrupt, Plant::Oversized,
                    Plant::LinkToFile, Plant::LinkToDevice, Plant::Folder, Plant::Fifo})
      cells.push_back({k, p});
  return cells;
}

class StoredFile : public ::testing::TestWithParam<Cell> {};

TEST_P(StoredFile, IsNeverFollowedWaitedOnOrReadWholeAndIsSetAsideWithAWarning) {
  const Kind& kind = kinds()[GetParam().kind];
  const Plant plant = GetParam().plant;
  auto f = std::make_shared<CommandFixture>();
  const AppPaths paths(f->dir / "root");
  const fs::path file = f->dir / "root" / kind.file;
  const fs::path outside = f->dir / "outside.txt";
  put(outside, "precious");
  fs::create_directories(file.parent_path());
  fs::create_directories(*paths.irm_recordings_dir());

  Handling expected = Handling::Quiet;
  std::error_code ec;
  switch (plant) {
  case Plant::Nothing:
    break;
  case Plant::Valid:
    put(file, kind.valid(paths));
    expected = Handling::Loaded;
    break;
  case Plant::Corrupt:
    put(file, kind.corrupt);
    expected = kind.on_corrupt;
    break;
  case Plant::Oversized: {
    std::string padded = kind.valid(paths);
    padded.resize(kind.limit + 1, ' ');
    put(file, padded);
    expected = kind.on_oversized;
    break;
  }
  case Plant::LinkToFile:
    fs::create_symlink(outside, file, ec);
    expected = kind.on_unusable;
    break;
  case Plant::LinkToDevice:
#ifdef _WIN32
    GTEST_SKIP() << "no endless device to link to";
#else
    fs::create_symlink("/dev/zero", file, ec);
#endif
    expected = kind.on_unusable;
    break;
  case Plant::Folder:
    fs::create_directories(file / "inner");
    expected = kind.on_unusable;
    break;
  case Plant::Fifo:
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs in the file system";
#else
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
#endif
    expected = kind.on_unusable;
    break;
  }
  if (ec)
    GTEST_SKIP() << "cannot make a symbolic link here: " << ec.message();
  const auto planted = fs::symlink_status(file).type();

  logging::LogCapture log;
  // On a thread of its own, so an owner that waits on the FIFO or reads without end fails the
  // test instead of hanging it (the thread holds its own references).
  auto result = std::make_shared<std::promise<std::string>>();
  auto answer = result->get_future();
  std::thread([f, paths, result, load = kind.load] {
    try {
      result->set_value(load(*f, paths));
    } catch (const std::exception& e) {
      result->set_value(std::string("threw: ") + e.what());
    }
  }).detach();
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    FAIL() << "the owner waited on or kept reading what is at " << kind.file;
  const std::string got = answer.get();

  EXPECT_EQ(read_text(outside), "precious") << "a link's target is never written";
  const fs::path bad = fs::path(file.string() + ".bad");
  const auto lines = log.lines();
  for (const auto& line : lines)
    EXPECT_LT(line.size(), 600u) << "a log line carries more than a preview: "
                                 << line.substr(0, 300);
  for (const auto& line : lines)
    EXPECT_EQ(line.find("LEAKY-TOKEN"), std::string::npos) << line;
  const auto warned = [&](std::string_view text) {
    for (const auto& line : lines)
      if (line.find("[WARN]") != std::string::npos && line.find(text) != std::string::npos)
        return true;
    return false;
  };

  switch (expected) {
  case Handling::Loaded:
    EXPECT_EQ(got, kind.loaded);
    EXPECT_FALSE(fs::exists(fs::symlink_status(bad)));
    EXPECT_FALSE(warned("")) << lines.front();
    break;
  case Handling::Quiet:
    EXPECT_EQ(got, kind.fresh);
    EXPECT_FALSE(fs::exists(fs::symlink_status(bad)));
    EXPECT_FALSE(warned("")) << lines.front();
    break;
  case Handling::Aside:
    EXPECT_EQ(got, kind.fresh);
    EXPECT_EQ(fs::symlink_status(bad).type(), planted) << "the file is kept whole beside";
    if (plant == Plant::Oversized) {
      EXPECT_EQ(fs::file_size(bad), kind.limit + 1);
    }
    if (plant == Plant::Corrupt) {
      EXPECT_EQ(read_text(bad), kind.corrupt);
    }
    EXPECT_TRUE(warned(fs::path(kind.file).filename().string() + " 无法读取"));
    if (planted != fs::file_type::regular) {
      EXPECT_NE(fs::symlink_status(file).type(), planted) << "only a file of its own is there";
    }
    break;
  case Handling::Replaced:
    EXPECT_EQ(got, kind.fresh);
    EXPECT_FALSE(fs::exists(fs::symlink_status(bad)));
    EXPECT_TRUE(warned(""));
    break;
  case Handling::Answered:
    EXPECT_TRUE(got.starts_with("ERR:")) << got.substr(0, 200);
    EXPECT_LT(got.size(), 300u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(bad)));
    EXPECT_EQ(fs::symlink_status(file).type(), planted);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoredFile, ::testing::ValuesIn(all_cells()), cell_name);

} // namespace
} // namespace gridlune::commands

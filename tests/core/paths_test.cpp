/*
 * Checks how the application's folder and file paths are derived from the documents folder, and
 * how stored files are read, moved aside and quoted in the log. The path tests feed a made-up
 * environment or a fixed folder into AppPaths::resolve and compare what comes out. The stored-file
 * tests write real files to a temporary folder, and hand the result of read_stored_text on to
 * set_aside, which acts only while the file on disk is still the one that was read.
 */
#include "gridlune/core/paths/app_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "gridlune/core/paths/stored_file.hpp"
#include "gridlune/logging/capture.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::paths {
namespace {

namespace fs = std::filesystem;

// The XDG rules over a made-up environment whose home is a temporary folder.
class AppRoot : public ::testing::Test {
protected:
  platform::XdgKnownFolders folders() const {
    // The lookup captures a copy of env_, so a test must change env_ before it calls folders();
    // later changes do not reach the returned object.
    return platform::XdgKnownFolders(
        [env = env_](const std::string& name) -> std::optional<std::string> {
          auto it = env.find(name);
          if (it == env.end())
            return std::nullopt;
          return it->second;
        });
  }

  // Must stay above env_: members are initialised in declaration order, and env_ reads
  // home_.path().
  testkit::TempDir home_{"gridlune-home"};
  std::map<std::string, std::string> env_{{"HOME", platform::path_to_text(home_.path())}};
};

TEST_F(AppRoot, IsGridluneInTheDocumentsFolderOfUserDirs) {
  fs::create_directories(home_ / ".config");
  // $HOME goes into the file as written and is expanded during resolving. The temporary stream
  // closes at the end of the statement, so the text is on disk before resolve reads it.
  std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  const AppPaths paths = AppPaths::resolve(folders());
  const fs::path root = home_ / "Dokumente" / "gridlune";
  EXPECT_EQ(paths.root(), root);
  EXPECT_EQ(paths.config_file(), root / "config.json");
  EXPECT_EQ(paths.session_file(), root / "session.json");
  EXPECT_EQ(paths.logs_dir(), root / "logs");
  EXPECT_EQ(paths.irm_recordings_dir(), root / "irm-recordings");
  EXPECT_EQ(paths.irm_upload_queue_file(), root / "irm-upload-queue.json");
  EXPECT_EQ(paths.analytics_dir(), root / "analytics");
  EXPECT_EQ(platform::path_from_text(paths.default_telemetry_dir_text()), root / "telemetry");
  // Resolving creates nothing.
  EXPECT_FALSE(fs::exists(root));
  ASSERT_TRUE(paths.create_root());
  EXPECT_TRUE(fs::is_directory(root));
}

TEST_F(AppRoot, WithoutHomeThereIsNoRootAndNoPath) {
  env_.erase("HOME");
  const AppPaths paths = AppPaths::resolve(folders());
  // With no home, the result equals a default-constructed AppPaths: the path getters are empty,
  // the telemetry text is "", and create_root gives an error instead of making a folder.
  EXPECT_EQ(paths, AppPaths());
  EXPECT_FALSE(paths.root());
  EXPECT_FALSE(paths.config_file());
  EXPECT_FALSE(paths.session_file());
  EXPECT_FALSE(paths.logs_dir());
  EXPECT_FALSE(paths.irm_recordings_dir());
  EXPECT_EQ(paths.default_telemetry_dir_text(), "");
  const auto made = paths.create_root();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "无法定位文档目录");
}

TEST(AppRootFolders, RelativeOrEmptyDocumentsCountAsUnknown) {
  for (const char* documents : {"", "Documents", "./x"}) {
    platform::FixedKnownFolders folders;
    folders.documents_folder = fs::path(documents);
    EXPECT_FALSE(AppPaths::resolve(folders).root()) << documents;
  }
}

TEST(StoredFile, ReadsWithinTheLimitAndSaysWhyNot) {
  const testkit::TempDir dir("gridlune-stored");
  std::ofstream(dir / "ok.json", std::ios::binary) << "{\"a\":1}";
  // 16 and 17 bytes lie on either side of the limit of 16 used below: the limit itself is still
  // accepted.
  std::ofstream(dir / "full.json", std::ios::binary) << std::string(16, 'x');
  std::ofstream(dir / "over.json", std::ios::binary) << std::string(17, 'x');
  // In UTF-8 the byte E9 opens a three-byte sequence, and nothing follows it here, so the text is
  // invalid.
  std::ofstream(dir / "latin.json", std::ios::binary) << "caf\xE9";
  std::ofstream(dir / "plain", std::ios::binary) << "a file";
  struct Case {
    const char* name;
    StoredState state;
    // Holds the expected text for StoredState::Text and the expected problem for the other states;
    // a missing file has an empty problem.
    std::string text_or_problem;
  };
  const Case cases[] = {
      {"ok.json", StoredState::Text, "{\"a\":1}"},
      {"full.json", StoredState::Text, std::string(16, 'x')},
      {"over.json", StoredState::Unusable, "文件过大（17 字节，上限 16 字节）"},
      {"latin.json", StoredState::Unusable, "stream did not contain valid UTF-8"},
      {"none.json", StoredState::Missing, ""},
      {"none/none.json", StoredState::Missing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_stored_text(dir / c.name, 16);
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.state == StoredState::Text ? read.text : read.problem, c.text_or_problem);
  }
  // A file where a folder of the path should be is not "nothing there".
  const auto under_file = read_stored_text(dir / "plain" / "x.json", 16);
  EXPECT_EQ(under_file.state, StoredState::Unreachable);
  // The number and the wording around it come from the operating system, so only the fixed piece
  // is sought.
  EXPECT_NE(under_file.problem.find("(os error "), std::string::npos) << under_file.problem;
}

TEST(StoredFile, SetsAsideOnlyWhatWasReadWithAWarning) {
  const testkit::TempDir dir("gridlune-stored");
  const fs::path file = dir / "queue.json";
  std::ofstream(file, std::ios::binary) << std::string(40, 'q');
  const auto read = read_stored_text(file, 16);
  ASSERT_EQ(read.state, StoredState::Unusable);

  logging::LogCapture log;
  // Replaced since it was read: the new file is its owner's, and stays.
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << "new";
  EXPECT_FALSE(set_aside(file, read, "target"));
  EXPECT_FALSE(fs::exists(dir / "queue.json.bad"));
  EXPECT_TRUE(log.lines().empty());

  // Needs a fresh read, since the earlier result describes a file that is gone.
  std::ofstream(file, std::ios::binary) << std::string(40, 'q');
  auto again = read_stored_text(file, 16);
  // Longer than the log preview allows: the warning below carries 120 of the 500 characters and an
  // ellipsis.
  again.problem = std::string(500, 'p');
  EXPECT_TRUE(set_aside(file, again, "target"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(fs::file_size(dir / "queue.json.bad"), 40u);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN][target] queue.json 无法读取（" + std::string(120, 'p') +
                          "\u2026），已移至 " + platform::path_to_text(dir / "queue.json.bad")),
            std::string::npos)
      << lines[0];
}

TEST(StoredFile, LogPreviewCutsByCharacters) {
  EXPECT_EQ(log_preview("short"), "short");
  // The limit counts characters, not bytes: each é takes two bytes, yet a limit of 2 keeps two
  // whole ones and adds the ellipsis.
  EXPECT_EQ(log_preview("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  // The literal is split because \xFF would otherwise take the b as another hex digit. The invalid
  // byte becomes one U+FFFD, and three characters stay under the limit of 5, so no ellipsis
  // follows.
  EXPECT_EQ(log_preview("a\xFF"
                        "b",
                        5),
            "a\uFFFDb");
  // 120 one-byte characters plus the ellipsis, which is three bytes in UTF-8.
  EXPECT_EQ(log_preview(std::string(1000, 'z')).size(), 120u + 3u);
}

} // namespace
} // namespace gridlune::core::paths

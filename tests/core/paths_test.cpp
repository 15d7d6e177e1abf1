#include "gridlune/core/paths/app_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "gridlune/platform/path_text.hpp"
#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::core::paths {
namespace {

namespace fs = std::filesystem;

// The XDG rules over a made-up environment whose home is a temporary folder.
class AppRoot : public ::testing::Test {
protected:
  platform::XdgKnownFolders folders() const {
    return platform::XdgKnownFolders(
        [env = env_](const std::string& name) -> std::optional<std::string> {
          auto it = env.find(name);
          if (it == env.end())
            return std::nullopt;
          return it->second;
        });
  }

  testkit::TempDir home_{"gridlune-home"};
  std::map<std::string, std::string> env_{{"HOME", platform::path_to_text(home_.path())}};
};

TEST_F(AppRoot, IsGridluneInTheDocumentsFolderOfUserDirs) {
  fs::create_directories(home_ / ".config");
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

} // namespace
} // namespace gridlune::core::paths

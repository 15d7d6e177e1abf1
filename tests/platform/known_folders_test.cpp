#include "gridlune/platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "gridlune/testkit/temp_dir.hpp"

namespace gridlune::platform {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// A fake home folder with an optional user-dirs.dirs file.
class XdgTest : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = temp_.path();
    fs::create_directories(home_ / ".config");
    env_["HOME"] = utf8(home_);
  }

  void write_user_dirs(const fs::path& config, const std::string& text) {
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs", std::ios::binary) << text;
  }
  XdgKnownFolders folders() const {
    return XdgKnownFolders([env = env_](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end())
        return std::nullopt;
      return it->second;
    });
  }

  gridlune::testkit::TempDir temp_{"gridlune-xdg"};
  fs::path home_;
  std::map<std::string, std::string> env_;
};

TEST_F(XdgTest, DefaultsUnderHome) {
  const auto f = folders();
  EXPECT_EQ(f.documents(), home_ / "Documents");
  EXPECT_EQ(f.roaming_app_data(), home_ / ".config");
  EXPECT_EQ(f.profile(), home_);
}

TEST_F(XdgTest, UnsetOrEmptyHomeResolvesNothingThatNeedsIt) {
  for (const bool empty : {false, true}) {
    if (empty)
      env_["HOME"] = "";
    else
      env_.erase("HOME");
    EXPECT_EQ(folders().documents(), std::nullopt);
    EXPECT_EQ(folders().roaming_app_data(), std::nullopt);
    EXPECT_EQ(folders().profile(), std::nullopt);
  }
  // The configuration folder does not depend on HOME when it is named explicitly, but the
  // Documents folder still does.
  env_["XDG_CONFIG_HOME"] = utf8(home_ / "cfg");
  EXPECT_EQ(folders().roaming_app_data(), home_ / "cfg");
  EXPECT_EQ(folders().documents(), std::nullopt);
}

TEST_F(XdgTest, DocumentsFromUserDirsFile) {
  struct Case {
    const char* file;
    std::optional<std::string> expected; // relative to home; nothing = the default
    bool absolute = false;
  };
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "Dokumente"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "  XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n",
       "My Docs"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs", true},
      // The last assignment wins, as when the shell reads the file.
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"", "b"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/say \\\"hi\\\"\"\n", "say \"hi\""},
      // Not folders by the file's rules: the default stands.
      {"XDG_DOCUMENTS_DIR=\"docs\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", std::nullopt},
      {"XDG_DOCUMENTS_DIRX=\"$HOME/other\"\n", std::nullopt},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/commented\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_user_dirs(home_ / ".config", c.file);
    const auto got = folders().documents();
    ASSERT_TRUE(got) << c.file;
    if (!c.expected) {
      EXPECT_EQ(*got, home_ / "Documents") << c.file;
    } else if (c.absolute) {
      EXPECT_EQ(*got, fs::path(*c.expected)) << c.file;
    } else {
      EXPECT_EQ(*got, fs::path(utf8(home_) + "/" + *c.expected)) << c.file;
    }
  }
}

TEST_F(XdgTest, ConfigHomeMovesTheUserDirsFileAndRoamingFolder) {
  const fs::path cfg = home_ / "elsewhere";
  write_user_dirs(home_ / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/from-default\"\n");
  write_user_dirs(cfg, "XDG_DOCUMENTS_DIR=\"$HOME/from-xdg\"\n");
  env_["XDG_CONFIG_HOME"] = utf8(cfg);
  EXPECT_EQ(folders().documents(), fs::path(utf8(home_) + "/from-xdg"));
  EXPECT_EQ(folders().roaming_app_data(), cfg);
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  env_["XDG_CONFIG_HOME"] = "relative/cfg";
  EXPECT_EQ(folders().documents(), fs::path(utf8(home_) + "/from-default"));
  EXPECT_EQ(folders().roaming_app_data(), home_ / ".config");
}

TEST(SystemKnownFolders, ResolveToAbsoluteFolders) {
  // The test environment has a home folder (HOME on Linux, a user profile under Wine/Windows).
  const auto& f = system_known_folders();
  for (const auto& folder : {f.documents(), f.roaming_app_data(), f.profile()}) {
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
  }
#ifdef _WIN32
  EXPECT_EQ(f.documents()->filename(), "Documents");
  EXPECT_EQ(f.roaming_app_data()->filename(), "Roaming");
#endif
}

TEST(FixedKnownFolders, AnswersAsSet) {
  FixedKnownFolders f;
  f.roaming_folder = fs::path("r");
  const KnownFolders& k = f;
  EXPECT_EQ(k.documents(), std::nullopt);
  EXPECT_EQ(k.roaming_app_data(), fs::path("r"));
  EXPECT_EQ(k.profile(), std::nullopt);
}

} // namespace
} // namespace gridlune::platform

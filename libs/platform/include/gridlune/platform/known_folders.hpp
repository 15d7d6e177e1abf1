#pragma once
// The user's well-known folders. Callers take a KnownFolders& so tests can pass fixed folders.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace gridlune::platform {

// Each folder is absent when the system cannot resolve it; nothing checks that it exists.
class KnownFolders {
public:
  virtual ~KnownFolders() = default;
  // The Documents folder (root of the program's files).
  virtual std::optional<std::filesystem::path> documents() const = 0;
  // The roaming application-data folder.
  virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
  // The user's profile (home) folder.
  virtual std::optional<std::filesystem::path> profile() const = 0;
};

// The running system's folders: on Windows the shell's known folders (Documents, RoamingAppData,
// Profile); elsewhere the XDG rules of XdgKnownFolders over the process environment. Answers are
// looked up at each call, never cached.
const KnownFolders& system_known_folders();

// The folders by the XDG conventions, over an environment given as a lookup function:
// - documents: XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/...),
//   else $HOME/Documents;
// - roaming application data: $XDG_CONFIG_HOME, else $HOME/.config;
// - profile: $HOME.
// An empty or unset HOME resolves nothing that depends on it; an XDG_CONFIG_HOME that is not
// an absolute path is ignored, as the XDG specification says.
class XdgKnownFolders final : public KnownFolders {
public:
  // Returns the variable's value, or nothing when it is unset.
  using Environment = std::function<std::optional<std::string>(const std::string& name)>;

  // The process environment.
  XdgKnownFolders();
  explicit XdgKnownFolders(Environment env) : env_(std::move(env)) {}

  std::optional<std::filesystem::path> documents() const override;
  std::optional<std::filesystem::path> roaming_app_data() const override;
  std::optional<std::filesystem::path> profile() const override;

private:
  std::optional<std::string> home() const;
  std::optional<std::string> config_home() const;
  Environment env_;
};

// A test double with fixed answers.
struct FixedKnownFolders final : KnownFolders {
  std::optional<std::filesystem::path> documents_folder;
  std::optional<std::filesystem::path> roaming_folder;
  std::optional<std::filesystem::path> profile_folder;

  std::optional<std::filesystem::path> documents() const override { return documents_folder; }
  std::optional<std::filesystem::path> roaming_app_data() const override { return roaming_folder; }
  std::optional<std::filesystem::path> profile() const override { return profile_folder; }
};

} // namespace gridlune::platform

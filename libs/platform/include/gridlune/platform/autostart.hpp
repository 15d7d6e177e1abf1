#pragma once
// The login item: the system starts the program when the user logs in.
//
// Linux: a desktop entry in the XDG autostart folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart). Windows: a value under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
// Either way the item starts `executable` with `args` (the program passes "--autostart").

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gridlune/platform/known_folders.hpp"

namespace gridlune::platform {

struct LoginItem {
  std::string name; // desktop file base name / Run value name; letters, digits, '-', '_', '.'
  std::string display_name; // shown by the desktop's session settings
  std::filesystem::path executable;
  std::vector<std::string> args;
};

class Autostart {
public:
  virtual ~Autostart() = default;
  // Registers (or rewrites) the item; the error is the system's text.
  virtual std::expected<void, std::string> enable() = 0;
  // Removes the item; an item that is not there counts as removed.
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() = 0;
};

// The login item of the running system (XDG autostart on Linux, the Run key on Windows).
std::unique_ptr<Autostart> system_autostart(LoginItem item);

// The XDG autostart folder: $XDG_CONFIG_HOME/autostart or $HOME/.config/autostart (the roaming
// application-data folder of KnownFolders, then "autostart"); nothing without either.
std::optional<std::filesystem::path> xdg_autostart_dir(const KnownFolders& folders);

// A login item as a desktop entry file "<name>.desktop" in `folder` (created when missing).
// Portable, so both builds test it; Linux uses it as its system login item.
class XdgAutostart final : public Autostart {
public:
  XdgAutostart(LoginItem item, std::optional<std::filesystem::path> folder);
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;
  // The file the item lives in; nothing when the folder is unknown.
  std::optional<std::filesystem::path> entry_path() const;

private:
  LoginItem item_;
  std::optional<std::filesystem::path> folder_;
};

// The desktop entry text of the item (Type=Application, Exec with the quoted command line).
std::string desktop_entry_text(const LoginItem& item);
// The Exec value: each argument quoted when it needs it, by the desktop entry rules.
std::string desktop_exec_value(const std::filesystem::path& executable,
                               const std::vector<std::string>& args);
// The command line of a Run value: the program in double quotes, then the arguments, each quoted
// by the rules the C runtime uses to split a command line.
std::string windows_command_line(const std::filesystem::path& executable,
                                 const std::vector<std::string>& args);

// A test double: keeps the state in memory; can be told to fail.
class FakeAutostart final : public Autostart {
public:
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

  void fail_with(std::string text); // every later call fails with this text; empty: succeed
  bool enabled() const;
  int calls() const; // enable and disable calls so far

private:
  mutable std::mutex mu_;
  bool enabled_ = false;
  int calls_ = 0;
  std::string failure_;
};

} // namespace gridlune::platform

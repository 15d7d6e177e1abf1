// The portable parts of the login item: the desktop entry (XDG autostart) and the command line
// texts, and the test double.
#include <fstream>
#include <system_error>

#include "gridlune/platform/autostart.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/platform/replace_file.hpp"

namespace gridlune::platform {

namespace fs = std::filesystem;

namespace {

// Characters that make a desktop entry argument need quotes.
bool exec_reserved(char c) {
  // The percent sign is absent because exec_argument doubles it with or without quotes.
  switch (c) {
  case ' ':
  case '\t':
  case '\n':
  case '"':
  case '\'':
  case '\\':
  case '>':
  case '<':
  case '~':
  case '|':
  case '&':
  case ';':
  case '$':
  case '*':
  case '?':
  case '#':
  case '(':
  case ')':
  case '`':
    return true;
  default:
    return false;
  }
}

std::string exec_argument(std::string_view arg) {
  // An empty argument needs quotes, or it would vanish between the spaces of the command line.
  bool quote = arg.empty();
  for (char c : arg)
    quote = quote || exec_reserved(c);
  std::string out;
  if (quote)
    out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%"; // a literal percent, not a field code
      continue;
    }
    // Inside quotes these four still need a backslash; the other reserved characters are covered
    // by the quotes alone. For example, a b$c becomes "a b\$c".
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
      out += '\\';
    out += c;
  }
  if (quote)
    out += '"';
  return out;
}

// The escapes of a desktop entry string value.
std::string entry_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// Quotes one argument for the usual Windows splitting rules, where backslashes are special only in
// front of a double quote.
std::string windows_argument(std::string_view arg) {
  // Backslashes alone need no quoting, so C:\dir passes through unchanged.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they must be doubled.
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the pending backslashes and adds one for the quote itself: one backslash before a
      // quote becomes three.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

} // namespace

std::string desktop_exec_value(const fs::path& executable, const std::vector<std::string>& args) {
  std::string line = exec_argument(path_to_text(executable));
  for (const auto& a : args) {
    line += ' ';
    line += exec_argument(a);
  }
  // The second layer of escaping, applied after argument quoting because a reader undoes it first.
  // A dollar sign is \$ after the first layer and \\$ after this one.
  return entry_string(line);
}

std::string desktop_entry_text(const LoginItem& item) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  // Escaping keeps a line feed in the name from starting a new key.
  text += "Name=" + entry_string(item.display_name) + "\n";
  // Already escaped by desktop_exec_value; passing it through entry_string again would double its
  // backslashes.
  text += "Exec=" + desktop_exec_value(item.executable, item.args) + "\n";
  text += "Terminal=false\n";
  text += "StartupNotify=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

// The path gets plain quotes without escaping, since a Windows file name cannot contain a double
// quote.
std::string windows_command_line(const fs::path& executable, const std::vector<std::string>& args) {
  // The program path is always quoted: the system splits an unquoted one at its first space.
  std::string line = "\"" + path_to_text(executable) + "\"";
  for (const auto& a : args) {
    line += ' ';
    line += windows_argument(a);
  }
  return line;
}

std::optional<fs::path> xdg_autostart_dir(const KnownFolders& folders) {
  auto config = folders.roaming_app_data();
  if (!config)
    return std::nullopt;
  return *config / "autostart";
}

// The folder may be absent: enable then fails, while disable succeeds and is_enabled answers
// false.
XdgAutostart::XdgAutostart(LoginItem item, std::optional<fs::path> folder)
    : item_(std::move(item)), folder_(std::move(folder)) {}

std::optional<fs::path> XdgAutostart::entry_path() const {
  if (!folder_)
    return std::nullopt;
  // The file is named after item_.name, not the display name. If that name changes, disable and
  // is_enabled no longer find an entry written earlier.
  return *folder_ / (item_.name + ".desktop");
}

std::expected<void, std::string> XdgAutostart::enable() {
  const auto path = entry_path();
  if (!path)
    return std::unexpected(std::string("autostart folder unknown: HOME is not set"));
  std::error_code ec;
  // A folder that already exists is not an error.
  fs::create_directories(path->parent_path(), ec);
  if (ec)
    return std::unexpected(os_error_text(ec));
  // Written on every call, even when an entry exists, so a moved executable or changed arguments
  // take effect.
  return write_file_replacing(*path, desktop_entry_text(item_));
}

std::expected<void, std::string> XdgAutostart::disable() {
  const auto path = entry_path();
  if (!path)
    return {};
  std::error_code ec;
  fs::remove(*path, ec);
  // A missing entry counts as success, so disable can be repeated.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(os_error_text(ec));
  return {};
}

std::expected<bool, std::string> XdgAutostart::is_enabled() {
  const auto path = entry_path();
  if (!path)
    return false;
  std::error_code ec;
  // Only presence is checked; an entry whose content was edited still counts as enabled.
  const bool there = fs::is_regular_file(*path, ec);
  // A missing file can also be reported through ec, and here it means not enabled instead of a
  // failure.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(os_error_text(ec));
  return there;
}

std::expected<void, std::string> FakeAutostart::enable() {
  std::lock_guard lock(mu_);
  // Counted before the failure check, so failed attempts count too. A failure leaves enabled_
  // unchanged.
  ++calls_;
  if (!failure_.empty())
    return std::unexpected(failure_);
  enabled_ = true;
  return {};
}

std::expected<void, std::string> FakeAutostart::disable() {
  std::lock_guard lock(mu_);
  ++calls_;
  if (!failure_.empty())
    return std::unexpected(failure_);
  enabled_ = false;
  return {};
}

// Returns the set failure like enable and disable, but does not add to calls_.
std::expected<bool, std::string> FakeAutostart::is_enabled() {
  std::lock_guard lock(mu_);
  if (!failure_.empty())
    return std::unexpected(failure_);
  return enabled_;
}

// The failure applies to every later call until another text is set; an empty one ends it.
void FakeAutostart::fail_with(std::string text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

// Reads the state even while a failure is set, so a test can check that a failed call changed
// nothing.
bool FakeAutostart::enabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

int FakeAutostart::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

} // namespace gridlune::platform

// The XDG folder rules. Portable: they only read the environment and one text file, so both
// builds test them.
#include <cstdlib>
#include <string_view>

#include "gridlune/platform/file.hpp"
#include "gridlune/platform/known_folders.hpp"
#include "gridlune/platform/path_text.hpp"

namespace gridlune::platform {

namespace fs = std::filesystem;

namespace {

// The value of `key` in a user-dirs.dirs text (shell assignments, written by xdg-user-dirs):
// KEY="$HOME/Some Folder" or KEY="/absolute/path"; the last assignment wins; anything else is
// not a folder.
std::optional<std::string> user_dir_value(std::string_view text, std::string_view key,
                                          std::string_view home) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The line is cut off before any check, so each `continue` below still moves on; a last line
    // without a newline leaves the text empty and ends the loop.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    // The '=' must follow the key directly, so a longer name that merely starts with the key does
    // not match. The size check keeps the index in range.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
      continue;
    line.remove_prefix(key.size() + 1);
    if (line.empty() || line.front() != '"')
      continue;
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < line.size(); ++i) {
      // A backslash takes the next character literally, so \" does not close the value.
      if (line[i] == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(line[i]);
      }
    }
    if (!closed)
      continue;
    // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs". "$HOMEX/Docs" fits neither branch
    // and leaves an earlier result in place.
    if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
      if (home.empty())
        continue;
      found = std::string(home) + value.substr(5);
    } else if (value.starts_with('/')) {
      found = std::move(value);
    }
  }
  return found;
}

} // namespace

XdgKnownFolders::XdgKnownFolders()
    : env_([](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (v == nullptr)
          return std::nullopt;
        // Copied at once, because a later change to the environment may invalidate the pointer
        // from getenv.
        return std::string(v);
      }) {}

std::optional<std::string> XdgKnownFolders::home() const {
  auto h = env_("HOME");
  if (!h || h->empty())
    return std::nullopt;
  return h;
}

std::optional<std::string> XdgKnownFolders::config_home() const {
  // A relative path counts as unset: "cfg" with HOME "/home/u" gives "/home/u/.config".
  if (auto c = env_("XDG_CONFIG_HOME"); c && !c->empty() && path_from_text(*c).is_absolute())
    return c;
  if (auto h = home())
    return *h + "/.config";
  return std::nullopt;
}

std::optional<fs::path> XdgKnownFolders::documents() const {
  // HOME is required even when XDG_CONFIG_HOME is usable, since both "$HOME" values and the
  // default build on it.
  const auto h = home();
  if (!h)
    return std::nullopt;
  if (const auto config = config_home()) {
    // A missing or unreadable file leaves the default.
    if (auto bytes = read_whole_file(path_from_text(*config + "/user-dirs.dirs"))) {
      // The view borrows from `bytes`, while user_dir_value returns a string of its own.
      const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (auto dir = user_dir_value(text, "XDG_DOCUMENTS_DIR", *h))
        return path_from_text(*dir);
    }
  }
  return path_from_text(*h + "/Documents");
}

std::optional<fs::path> XdgKnownFolders::roaming_app_data() const {
  // Absent only when XDG_CONFIG_HOME is unusable and HOME is unset or empty as well.
  if (auto c = config_home())
    return path_from_text(*c);
  return std::nullopt;
}

std::optional<fs::path> XdgKnownFolders::profile() const {
  if (auto h = home())
    return path_from_text(*h);
  return std::nullopt;
}

} // namespace gridlune::platform

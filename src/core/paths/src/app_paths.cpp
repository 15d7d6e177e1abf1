/*
 * Builds the paths the program uses by joining fixed names to one optional root, so a missing
 * Documents folder turns each of them into nullopt or empty text instead of a relative path.
 */
#include "gridlune/core/paths/app_paths.hpp"

#include <system_error>

#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/path_text.hpp"

namespace gridlune::core::paths {

namespace fs = std::filesystem;

AppPaths AppPaths::resolve(const platform::KnownFolders& folders) {
  auto documents = folders.documents();
  // An empty or relative answer would put the root under the working directory.
  if (!documents || documents->empty() || !documents->is_absolute())
    return AppPaths();
  return AppPaths(*documents / platform::path_from_text(kAppFolderName));
}

AppPaths AppPaths::from_system() {
  return resolve(platform::system_known_folders());
}

std::optional<fs::path> AppPaths::under_root(std::string_view name) const {
  if (!root_)
    return std::nullopt;
  return *root_ / platform::path_from_text(name);
}

std::string AppPaths::default_telemetry_dir_text() const {
  const auto dir = telemetry_dir();
  return dir ? platform::path_to_text(*dir) : std::string();
}

std::expected<void, std::string> AppPaths::create_root() const {
  if (!root_)
    return std::unexpected(std::string(kNoDocumentsFolder));
  std::error_code ec;
  // A root that already exists is no error, so writers can call this before each write. The
  // error_code overload reports failure through the return value instead of throwing.
  fs::create_directories(*root_, ec);
  if (ec)
    return std::unexpected(platform::os_error_text(ec));
  return {};
}

} // namespace gridlune::core::paths

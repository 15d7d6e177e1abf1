/*
 * Asks the Windows shell for the current user's folders and returns them as optional paths. Each
 * query calls the shell again, so no result is cached. A failed lookup and an empty path look the
 * same to the caller: both give an empty optional.
 */
#include "gridlune/platform/known_folders.hpp"

// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

namespace gridlune::platform {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR text = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &text)) && text != nullptr &&
      text[0] != L'\0') {
    out = std::filesystem::path(text);
  }
  CoTaskMemFree(text); // also required after a failure
  return out;
}

class ShellKnownFolders final : public KnownFolders {
public:
  std::optional<std::filesystem::path> documents() const override {
    return known_folder(FOLDERID_Documents);
  }
  std::optional<std::filesystem::path> roaming_app_data() const override {
    return known_folder(FOLDERID_RoamingAppData);
  }
  std::optional<std::filesystem::path> profile() const override {
    return known_folder(FOLDERID_Profile);
  }
};

} // namespace

const KnownFolders& system_known_folders() {
  // Built on the first call, which the language makes thread-safe, and then shared by all callers.
  static const ShellKnownFolders folders;
  return folders;
}

} // namespace gridlune::platform

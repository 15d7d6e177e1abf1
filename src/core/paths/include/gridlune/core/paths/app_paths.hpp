#pragma once
// The application root (the folder "gridlune" in the user's Documents folder) and the files and
// folders the program keeps in it.
//
// When the Documents folder cannot be resolved there is no root: every path here is then absent
// and its owner reads nothing and writes nothing. Nothing is ever taken relative to the working
// directory instead.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gridlune/platform/known_folders.hpp"

namespace gridlune::core::paths {

// Names under the application root.
inline constexpr std::string_view kAppFolderName = "gridlune";
inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kSessionFileName = "session.json";
inline constexpr std::string_view kLogsFolderName = "logs";
inline constexpr std::string_view kTelemetryFolderName = "telemetry";
inline constexpr std::string_view kCacheFolderName = "cache";
inline constexpr std::string_view kAnalyticsFolderName = "analytics";
inline constexpr std::string_view kIrmRecordingsFolderName = "irm-recordings";
inline constexpr std::string_view kIrmUploadQueueFileName = "irm-upload-queue.json";
inline constexpr std::string_view kShowWindowMarkerName = "show-window-on-next-launch";

// A value: resolved once (at start-up, or by a test over a folder of its own) and copied to
// whoever needs a path. No folder is created here; writers create what they write into.
class AppPaths {
public:
  // No root: every path is absent.
  AppPaths() = default;
  explicit AppPaths(std::optional<std::filesystem::path> root) : root_(std::move(root)) {}

  // Documents/gridlune of `folders`; no root when Documents cannot be resolved.
  static AppPaths resolve(const platform::KnownFolders& folders);
  // The same over the running system's folders.
  static AppPaths from_system();

  const std::optional<std::filesystem::path>& root() const noexcept { return root_; }

  // root / name, or nothing without a root.
  std::optional<std::filesystem::path> under_root(std::string_view name) const;

  std::optional<std::filesystem::path> config_file() const { return under_root(kConfigFileName); }
  std::optional<std::filesystem::path> session_file() const { return under_root(kSessionFileName); }
  std::optional<std::filesystem::path> logs_dir() const { return under_root(kLogsFolderName); }
  std::optional<std::filesystem::path> telemetry_dir() const {
    return under_root(kTelemetryFolderName);
  }
  std::optional<std::filesystem::path> cache_dir() const { return under_root(kCacheFolderName); }
  std::optional<std::filesystem::path> analytics_dir() const {
    return under_root(kAnalyticsFolderName);
  }
  std::optional<std::filesystem::path> irm_recordings_dir() const {
    return under_root(kIrmRecordingsFolderName);
  }
  std::optional<std::filesystem::path> irm_upload_queue_file() const {
    return under_root(kIrmUploadQueueFileName);
  }
  std::optional<std::filesystem::path> show_window_marker() const {
    return under_root(kShowWindowMarkerName);
  }

  // The default telemetry folder (root/telemetry) as UTF-8 text, what has no UTF-8 form
  // replaced by U+FFFD; the empty text without a root.
  std::string default_telemetry_dir_text() const;

  // Creates the root and its missing parents (so a writer can put a file directly in it).
  // Fails without a root ("无法定位文档目录") or with the system's text.
  std::expected<void, std::string> create_root() const;

  friend bool operator==(const AppPaths&, const AppPaths&) = default;

private:
  std::optional<std::filesystem::path> root_;
};

// The error text of an operation that needs the application root when there is none.
inline constexpr std::string_view kNoDocumentsFolder = "无法定位文档目录";

} // namespace gridlune::core::paths

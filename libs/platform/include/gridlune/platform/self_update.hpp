#pragma once
// What the program's updater needs of the system: its own executable, installing a verified
// update package over it, and starting itself again.
//
// Only verified bytes may reach install_update_package: it installs whatever it is given.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace gridlune::platform {

// The target and processor names that release manifests are keyed by: "linux" or "windows",
// and "x86_64".
std::string_view update_target() noexcept;
std::string_view update_arch() noexcept;

// The path of the running program's executable file, as it was started (also after an update
// replaced the file under it).
std::expected<std::filesystem::path, std::string> current_executable();

// What the caller does after a successful install.
enum class UpdateInstalled {
  // The new executable is in place; this process goes on with the old one until it restarts.
  RestartToUse,
  // An installer is running; this process ends now so that the installer can replace it.
  ExitNow,
};

// Installs a verified package for the program whose executable is `executable`.
// Linux: the package is a gzip-compressed tar archive holding the new executable (the regular
// file named like `executable`, else the archive's only regular file). Only that file's bytes
// are taken (no path of the archive is ever written to): they go to a temporary file beside
// `executable`, get its permissions (0755 when it has none to copy), reach the disk, and are
// renamed over it. A failure leaves the old executable untouched.
// Windows: the package is the program's installer; it is written to a new folder under the
// temporary folder and started with `installer_args`.
std::expected<UpdateInstalled, std::string>
install_update_package(std::span<const std::uint8_t> package,
                       const std::filesystem::path& executable,
                       const std::vector<std::string>& installer_args);

// Replaces this process by a new run of `executable` with `args` (after the program's own
// path). Call it once the program's shut-down steps are done. Linux: the process image is
// replaced in place (same process id; every open file is closed on the way, so the new run
// finds its locks, ports and files free). Windows: the new process is started and this one
// ends with exit code 0. Returns only on failure, with its text.
std::expected<void, std::string> restart_program(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& args);

// The whole file of a tar archive entry: the gzip-compressed tar `archive`'s regular file named
// `name` (by its last path component), else its only regular file. Bounded: an archive that
// inflates past `max_bytes` is refused. Exposed for tests.
std::expected<std::vector<std::uint8_t>, std::string>
file_from_tar_gz(std::span<const std::uint8_t> archive, std::string_view name,
                 std::uint64_t max_bytes);

} // namespace gridlune::platform

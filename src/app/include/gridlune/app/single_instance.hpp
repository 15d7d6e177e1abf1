#pragma once
// One program per application folder, as desktop programs are: a later start of the program by
// the same user hands over to the running one and ends.
//
// The running program holds an exclusive lock on `instance.lock` in the application folder for
// its whole life (the system releases it however the process ends). Once its bridge listens, it
// leaves the bridge's port and the token of the pseudo-window `instance` in `instance.json`
// beside it, readable by this user alone. A later start finds the lock taken, reads that file and
// asks the running program over the bridge (POST /__gl/instance with that token) to bring its
// main window forward or to tell its launch address. The token names no interface window: it
// grants no command and no event, only this endpoint.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gridlune/app/bridge.hpp"
#include "gridlune/platform/file_lock.hpp"

namespace gridlune::app {

inline constexpr std::string_view kInstanceLockFile = "instance.lock";
inline constexpr std::string_view kInstanceChannelFile = "instance.json";
inline constexpr std::string_view kInstanceWindowLabel = "instance";

// This program's hold on its application folder; released when destroyed.
class InstanceLock {
public:
  InstanceLock(InstanceLock&&) noexcept = default;
  InstanceLock& operator=(InstanceLock&&) noexcept = default;
  ~InstanceLock();

  // Once the bridge listens: the channel later starts use (the bridge's port and the token of
  // the window `instance`), in a file only this user can read.
  std::expected<void, std::string> publish(std::uint16_t port, std::string_view token);

private:
  friend struct InstanceClaimer;
  InstanceLock(std::filesystem::path root, platform::LockableFile file)
      : root_(std::move(root)), file_(std::move(file)) {}
  std::filesystem::path root_;
  platform::LockableFile file_;
  bool published_ = false;
};

// What a later start asks of the running program.
enum class InstanceAsk : unsigned char { Show, Address };

struct InstanceAnswer {
  bool shown = false;  // its main window has been shown, unminimized and focused
  std::string address; // its launch address: asked for, or it has no window to show
};

// Either this start now holds the folder, or the running program has answered it.
using InstanceClaim = std::variant<InstanceLock, InstanceAnswer>;

// Creates `root` when missing and takes its lock, or asks the program that holds it. A program
// that is still starting (or just ending) is waited for, up to `patience`; one that never
// answers within it is an error.
std::expected<InstanceClaim, std::string>
claim_application_folder(const std::filesystem::path& root, InstanceAsk ask,
                         std::chrono::milliseconds patience = std::chrono::seconds(20));

// The running program's side: the endpoint /__gl/instance, for the window `instance` only.
// `show` brings the main window forward and says whether there is one; `address` is the launch
// address. Before the bridge starts.
void add_instance_route(Bridge& bridge, std::function<bool()> show,
                        std::function<std::string()> address);

} // namespace gridlune::app

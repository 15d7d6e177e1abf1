#pragma once
// The program's self-updater: asks a release manifest endpoint whether a newer version is
// offered, downloads the offered package with progress, checks its minisign signature against
// the configured public key, and installs it over the program.
//
// Manifest (JSON object; a 204 reply means no update):
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "url": "https://.../gridlune-pc.tar.gz", "signature": "<minisign signature>"}
// or, for one manifest serving several systems, "url" and "signature" inside
//   "platforms": {"linux-x86_64": {...}, "windows-x86_64": {...}}.
// Only a version greater than the running one counts as an offer.
//
// Downloaded bytes are handed to the installer only after the signature verified: an unsigned,
// altered or truncated package is refused and the installed program is left as it was.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/platform/minisign.hpp"
#include "gridlune/platform/self_update.hpp"
#include "gridlune/records/value.hpp"

namespace gridlune::core::update {

struct UpdaterSettings {
  // The minisign public key that release packages must be signed with (the key file's text,
  // Base64-encoded once more, or its lines).
  std::string pubkey;
  std::string current_version;
  std::string target{platform::update_target()};
  std::string arch{platform::update_arch()};
  // The executable an update replaces; empty: the running program's.
  std::filesystem::path executable;
  // Windows: the arguments the installer is started with.
  std::vector<std::string> installer_args;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{30 * 60'000};
  std::uint64_t max_manifest_bytes = 1 << 20;
  std::uint64_t max_package_bytes = 512ull << 20;
};

// One offered update.
struct UpdateOffer {
  std::string current_version;
  std::string version;
  std::optional<std::string> date; // RFC 3339
  std::optional<std::string> body; // release notes
  records::Value raw_json;         // the manifest as received
  std::string url;                 // the package
  std::string signature;           // its minisign signature
};

// The download's progress: Started (with the announced length when there is one), one
// Progress per received piece, Finished once the whole package is in.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length; // Started
  std::uint64_t chunk_length = 0;              // Progress
  // {"event":"Started","data":{"contentLength":N}} (contentLength left out when unknown),
  // {"event":"Progress","data":{"chunkLength":N}}, {"event":"Finished"}.
  std::string to_json() const;
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

// `endpoint` with {{target}}, {{arch}} and {{current_version}} replaced (percent-encoded).
std::string fill_endpoint(std::string_view endpoint, const UpdaterSettings& settings);

// Orders two versions (major.minor.patch, an optional leading "v", a pre-release after "-" that
// ranks below the release, build metadata after "+" ignored): <0, 0, >0. None when either is
// no such version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The RFC 3339 form of a manifest date ("T" and "Z" upper case), or none when it is no such
// date.
std::optional<std::string> rfc3339_date(std::string_view text);

class Updater {
public:
  // Refuses an endpoint that is no absolute http(s) URL, or plain http to another computer (the
  // manifest decides what is installed); refuses settings without a valid public key.
  static std::expected<Updater, std::string> create(UpdaterSettings settings, std::string endpoint);

  const UpdaterSettings& settings() const noexcept { return settings_; }

  // The offered update, none, or why the check failed (network, status, manifest).
  std::expected<std::optional<UpdateOffer>, std::string> check() const;

  // The package of `offer`, verified. Fails (and installs nothing) when the download fails or
  // runs past its size limit, or the signature does not verify.
  std::expected<std::vector<std::uint8_t>, std::string>
  download(const UpdateOffer& offer, const DownloadEvents& events = {}) const;

  // Installs verified bytes over the program (see platform/self_update.hpp).
  std::expected<platform::UpdateInstalled, std::string>
  install(const std::vector<std::uint8_t>& verified) const;

private:
  Updater(UpdaterSettings settings, std::string endpoint, platform::MinisignPublicKey key)
      : settings_(std::move(settings)), endpoint_(std::move(endpoint)), key_(key) {}

  UpdaterSettings settings_;
  std::string endpoint_;
  platform::MinisignPublicKey key_;
};

} // namespace gridlune::core::update

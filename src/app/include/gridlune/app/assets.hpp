#pragma once
// The interface's build output, embedded in the executable: one table from a request path
// ("/index.html") to the stored bytes of that file, and the asset service of our local origin.
//
// Each entry is one complete brotli stream of the file (or the file itself in builds without a
// brotli decoder). Nothing is cached: every request decompresses its asset into a new buffer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gridlune::app {

struct AssetEntry {
  std::string_view key; // "/" + the path inside the build output
  std::span<const std::uint8_t> stored;
  std::size_t served_size = 0; // size of the file itself
};

class InterfaceAssets {
public:
  InterfaceAssets() = default;
  InterfaceAssets(std::span<const AssetEntry> entries, bool compressed) noexcept
      : entries_(entries), compressed_(compressed) {}

  // The entry under exactly `key`, or nullptr.
  const AssetEntry* find(std::string_view key) const noexcept;
  // The file's bytes of an entry; an error text when the stored stream is damaged.
  std::expected<std::vector<std::uint8_t>, std::string> contents(const AssetEntry& e) const;

  std::span<const AssetEntry> entries() const noexcept { return entries_; }
  // True when entries are brotli streams.
  bool compressed() const noexcept { return compressed_; }

private:
  std::span<const AssetEntry> entries_;
  bool compressed_ = true;
};

// The table generated from the interface's build output at build time.
InterfaceAssets embedded_interface_assets();
// False when the build found no interface build output and embedded the stand-in page instead.
bool embedded_interface_is_built();

// The media type of a key, by its extension ("application/octet-stream" for unknown ones).
std::string_view media_type_of(std::string_view key);

struct ResolvedAsset {
  const AssetEntry* entry = nullptr;
  std::string_view media_type;
};

// The lookup of the asset service: the request path (query and fragment ignored) made into a
// key, then the key, key + ".html", key + "/index.html" and "/index.html" in turn. Fails with
// "asset not found: {path}" when none exists.
std::expected<ResolvedAsset, std::string> resolve_asset(const InterfaceAssets& assets,
                                                        std::string_view request_path);

// The key that `resolve_asset` looks up first for a request path.
std::string asset_key_of(std::string_view request_path);

} // namespace gridlune::app

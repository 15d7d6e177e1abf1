#include "gridlune/platform/replace_file.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/platform/path_text.hpp"

namespace gridlune::platform {

namespace fs = std::filesystem;

namespace {

// At most this many bytes of the target's stem name its temporary file, so that the temporary
// name stays within the file-name limit (255) whatever the target's own length.
constexpr std::size_t kStemBytes = 32;

// The stem's first bytes as UTF-8, never cut inside a character.
std::string short_stem(const fs::path& target) {
  std::string stem = path_to_text(target.stem());
  if (stem.size() > kStemBytes) {
    std::size_t cut = kStemBytes;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
      --cut;
    stem.resize(cut);
  }
  return stem;
}

// "<stem>.<token>.tmp" beside the target (the stem shortened): the token is unique within this
// process (a counter) and, with a per-process random salt, across processes writing the same
// folder.
fs::path temporary_sibling(const fs::path& target) {
  static const std::uint64_t salt = [] {
    std::random_device rd;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return (static_cast<std::uint64_t>(rd()) << 32 ^ rd()) ^ now;
  }();
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t token = salt + 0x9e3779b97f4a7c15ULL * (counter.fetch_add(1) + 1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15, v = 0; i >= 0; --i, ++v) {
    hex[static_cast<std::size_t>(i)] = kHex[(token >> (4 * v)) & 0xF];
  }
  return target.parent_path() / path_from_text(short_stem(target) + "." + hex + ".tmp");
}

} // namespace

std::expected<void, std::string> write_file_replacing(const fs::path& target,
                                                      const FileFiller& fill) {
  const fs::path tmp = temporary_sibling(target);
  auto done = fill(tmp);
  if (done)
    done = sync_file(tmp);
  if (done)
    done = rename_replacing(tmp, target);
  if (!done) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return done;
  }
  sync_directory(target.parent_path());
  return done;
}

std::expected<void, std::string> write_file_replacing(const fs::path& target,
                                                      std::string_view bytes, FileAccess access) {
  const fs::path tmp = temporary_sibling(target);
  auto done = write_new_file(tmp, bytes, access);
  if (done)
    done = rename_replacing(tmp, target);
  if (!done) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return done;
  }
  sync_directory(target.parent_path());
  return done;
}

} // namespace gridlune::platform

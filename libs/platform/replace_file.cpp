#include "gridlune/platform/replace_file.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::platform {

namespace fs = std::filesystem;

namespace {

// At most this many bytes of the target's stem name its temporary file, so that the temporary
// name stays within the file-name limit (255) whatever the target's own length.
constexpr std::size_t kStemBytes = 32;

// The stem's first bytes as UTF-8, never cut inside a character.
std::string short_stem(const fs::path& target) {
  std::string stem = path_to_text(target.stem());
  stem.resize(support::utf8_prefix_length(stem, kStemBytes));
  return stem;
}

// "<stem>.<token>.tmp" beside the target (the stem shortened): the token is unique within this
// process (a counter) and, with a per-process random salt, across processes writing the same
// folder.
fs::path temporary_name(const fs::path& target) {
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

// A name that no file holds yet: a leftover of an earlier process, or of a copy of this one made
// by fork, may hold the one drawn first.
fs::path temporary_sibling(const fs::path& target) {
  fs::path tmp = temporary_name(target);
  std::error_code ec;
  for (int tries = 0; tries < 8 && fs::exists(fs::symlink_status(tmp, ec)); ++tries)
    tmp = temporary_name(target);
  return tmp;
}

bool is_hex_token(std::string_view s) {
  return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Clears the target's own stale temporaries before a new one is made: a write that was killed
// leaves its temporary behind, and nothing else would ever remove it.
void clear_stale_siblings(const fs::path& target) {
  const fs::path folder = target.parent_path();
  (void)remove_stale_temporaries(folder.empty() ? fs::path(".") : folder, short_stem(target) + ".",
                                 kStaleTemporaryAge);
}

} // namespace

NewFile::NewFile(NewFile&&) noexcept = default;
NewFile& NewFile::operator=(NewFile&&) noexcept = default;
NewFile::~NewFile() = default;

bool is_temporary_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix) || name.size() < kSuffix.size() + 17)
    return false;
  const std::string_view rest = name.substr(0, name.size() - kSuffix.size());
  return rest[rest.size() - 17] == '.' && is_hex_token(rest.substr(rest.size() - 16));
}

std::size_t remove_stale_temporaries(const fs::path& folder, std::string_view prefix,
                                     std::chrono::seconds age) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return 0;
  const auto now = fs::file_time_type::clock::now();
  std::size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    const std::string name = path_to_text(it->path().filename());
    if (!name.starts_with(prefix) || !is_temporary_name(name))
      continue;
    std::error_code item;
    if (!it->is_regular_file(item) || item)
      continue;
    const auto written = it->last_write_time(item);
    if (item || now - written < age)
      continue; // a write that may still be going on
    if (fs::remove(it->path(), item))
      ++removed;
  }
  return removed;
}

std::size_t remove_stale_temporaries_below(const fs::path& root, std::chrono::seconds age) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec)
    return 0;
  std::size_t removed = remove_stale_temporaries(root, {}, age);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    std::error_code item;
    if (it->is_directory(item) && !it->is_symlink(item))
      removed += remove_stale_temporaries(it->path(), {}, age);
  }
  return removed;
}

std::expected<void, std::string> write_file_replacing(const fs::path& target,
                                                      const FileFiller& fill) {
  clear_stale_siblings(target);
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

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    const bool same = fs::equivalent(a, b, ec);
    if (!ec)
      return same;
  }
  const auto na = fs::weakly_canonical(fs::absolute(a, ec), ec);
  const auto nb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return na.lexically_normal() == nb.lexically_normal();
}

std::expected<void, std::string> write_file_replacing(const fs::path& target,
                                                      std::string_view bytes, FileAccess access,
                                                      FolderSync folder_sync) {
  clear_stale_siblings(target);
  const fs::path tmp = temporary_sibling(target);
  auto done = write_new_file(tmp, bytes, access);
  if (done)
    done = rename_replacing(tmp, target);
  if (!done) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return done;
  }
  if (folder_sync == FolderSync::Now)
    sync_directory(target.parent_path());
  return done;
}

} // namespace gridlune::platform

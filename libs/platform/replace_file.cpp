#include "gridlune/platform/replace_file.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <system_error>

#include "gridlune/platform/file_metadata.hpp"
#include "gridlune/platform/os_error.hpp"

namespace gridlune::platform {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) {
  return os_error_text(std::error_code(code != 0 ? code : EIO, std::generic_category()));
}

// "<stem>.<token>.tmp" beside the target: the token is unique within this process (a counter)
// and, with a per-process random salt, across processes writing the same folder.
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
  fs::path tmp = target.parent_path() / target.stem();
  tmp += "." + hex + ".tmp";
  return tmp;
}

std::expected<void, std::string> write_all(const fs::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return std::unexpected(errno_text(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out)
    return std::unexpected(errno_text(errno));
  return {};
}

} // namespace

std::expected<void, std::string> write_file_replacing(const fs::path& target,
                                                      const FileFiller& fill) {
  const fs::path tmp = temporary_sibling(target);
  auto done = fill(tmp);
  if (done)
    done = rename_replacing(tmp, target);
  if (!done) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  }
  return done;
}

std::expected<void, std::string> write_file_replacing(const fs::path& target,
                                                      std::string_view bytes) {
  return write_file_replacing(target,
                              [bytes](const fs::path& tmp) { return write_all(tmp, bytes); });
}

} // namespace gridlune::platform

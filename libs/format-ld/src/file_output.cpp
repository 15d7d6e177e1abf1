#include "format_ld/file_output.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

namespace gridlune::format_ld {
namespace {

std::string error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string errno_text(int code) {
  return error_text(std::error_code(code, std::generic_category()));
}

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// A name no other writer in this folder picks at the same moment.
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path tmp = target;
  tmp += "." + std::to_string(static_cast<std::uint64_t>(now) ^ (counter.fetch_add(1) << 48)) +
         ".tmp";
  return tmp;
}

std::expected<void, std::string> write_all(const std::filesystem::path& path,
                                           std::span<const std::uint8_t> bytes) {
#ifdef _WIN32
  std::unique_ptr<std::FILE, FileCloser> file(_wfopen(path.c_str(), L"wb"));
#else
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
#endif
  if (!file) return std::unexpected(errno_text(errno));
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    const int code = errno;
    return std::unexpected(errno_text(code != 0 ? code : EIO));
  }
  if (std::fflush(file.get()) != 0) return std::unexpected(errno_text(errno));
  std::FILE* raw = file.release();
  if (std::fclose(raw) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes) {
  const std::filesystem::path tmp = temporary_sibling(target);
  errno = 0;
  auto written = write_all(tmp, bytes);
  std::error_code ec;
  if (!written) {
    std::filesystem::remove(tmp, ec);
    return written;
  }
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return std::unexpected(error_text(ec));
  }
  return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
    const bool same = std::filesystem::equivalent(a, b, ec);
    if (!ec) return same;
  }
  const auto na = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  const auto nb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  return na.lexically_normal() == nb.lexically_normal();
}

}  // namespace gridlune::format_ld

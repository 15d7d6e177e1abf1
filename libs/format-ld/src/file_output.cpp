/*
 * Writes whole files by filling a temporary file and letting the platform layer move it over the
 * target. The in-memory overload is a single write through the positional one, which opens the
 * file, sets its full length, runs the caller's fill and closes it. Each step runs only if the one
 * before succeeded, so the first error is the one returned. A separate path comparison tells
 * whether two names mean one file.
 */
#include "format_ld/file_output.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "format_ld/ld_image.hpp"
#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/replace_file.hpp"

namespace gridlune::format_ld {
namespace {

// The system's own text: on Windows the C runtime's errno values are mapped to the system's
// error numbers and messages.
std::string error_text(const std::error_code& ec) {
  return platform::os_error_text(ec);
}

std::string errno_text(int code) {
  return error_text(std::error_code(code, std::generic_category()));
}

// A file written at positions through one stream; a failure reports the system's error.
class FileOutput final : public LdOutput {
public:
  explicit FileOutput(const std::filesystem::path& path)
      : stream_(path, std::ios::binary | std::ios::out | std::ios::trunc) {}

  std::expected<void, std::string> open_status() const {
    // The constructor cannot return an error, so a failed open shows up here. Streams need not set
    // errno, and code 0 would read as success, hence EIO.
    if (!stream_.is_open())
      return std::unexpected(errno_text(errno != 0 ? errno : EIO));
    return {};
  }
  // Makes the file `size` bytes long; the bytes not written later read as zero.
  std::expected<void, std::string> extend(std::uint64_t size) {
    // Without this, size - 1 would wrap round to the largest 64-bit value.
    if (size == 0)
      return {};
    // One zero as the last byte sets the length: for 58,644 bytes it goes to offset 58,643.
    stream_.seekp(static_cast<std::streamoff>(size - 1));
    stream_.put('\0');
    return check();
  }
  std::expected<void, std::string> write_at(std::uint64_t offset,
                                            std::span<const std::uint8_t> bytes) override {
    if (bytes.empty())
      return {};
    stream_.seekp(static_cast<std::streamoff>(offset));
    stream_.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    return check();
  }
  std::expected<void, std::string> finish() {
    // Buffered bytes may reach the system only now, so a full disk can first show here, before the
    // target is replaced.
    stream_.flush();
    if (auto ok = check(); !ok)
      return ok;
    stream_.close();
    return check();
  }

private:
  std::expected<void, std::string> check() {
    // The stream keeps its failed state, so an earlier error is still seen by later checks.
    if (stream_.fail())
      return std::unexpected(errno_text(errno != 0 ? errno : EIO));
    return {};
  }
  std::ofstream stream_;
};

} // namespace

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::expected<void, std::string> write_file_replacing(const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes) {
  return write_file_replacing(target, bytes.size(),
                              [&](LdOutput& out) { return out.write_at(0, bytes); });
}

std::expected<void, std::string>
write_file_replacing(const std::filesystem::path& target, std::uint64_t size,
                     const std::function<std::expected<void, std::string>(LdOutput& out)>& fill) {
  return platform::write_file_replacing(target, [&](const std::filesystem::path& tmp) {
    // Clears a code left by earlier work, which could otherwise be reported as this file's error.
    errno = 0;
    FileOutput out(tmp);
    auto written = out.open_status();
    if (written)
      written = out.extend(size);
    if (written)
      written = fill(out);
    if (written)
      written = out.finish();
    // The stream is closed by now or, after a failure, when this callback ends, so the temporary
    // file is no longer held open.
    return written;
  });
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // Two existing files are compared by identity, so links to one file also match.
  if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
    const bool same = std::filesystem::equivalent(a, b, ec);
    if (!ec)
      return same;
  }
  // Resolves the part of each path that exists and tidies the rest, so "x/../a.ld" equals "a.ld"
  // even before the file is there.
  const auto na = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
  const auto nb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
  return na.lexically_normal() == nb.lexically_normal();
}

} // namespace gridlune::format_ld

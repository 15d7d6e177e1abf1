// Self-update on Linux: the new executable from a tar.gz package, renamed over the old one;
// restart by exec in place.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "gridlune/platform/os_error.hpp"
#include "gridlune/platform/replace_file.hpp"
#include "gridlune/platform/self_update.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::platform {

namespace {

constexpr std::size_t kBlock = 512;
// The new executable is never larger than this.
constexpr std::uint64_t kMaxExecutableBytes = 1ull << 30;

// Inflates in rounds of at most 1 MiB, holding the whole result in memory. It fails if the output
// reaches max_bytes before zlib has reported the end of the stream, so a small package cannot
// expand without bound.
std::expected<std::vector<std::uint8_t>, std::string> gunzip(std::span<const std::uint8_t> in,
                                                             std::uint64_t max_bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
    return std::unexpected(std::string("the package could not be decompressed"));
  std::vector<std::uint8_t> out;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (out.size() >= max_bytes) {
      inflateEnd(&z);
      return std::unexpected(std::string("the package inflates past its size limit"));
    }
    // The last round shrinks to what is left under the limit, so the output never grows past
    // max_bytes.
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, max_bytes - out.size()));
    const std::size_t at = out.size();
    out.resize(at + chunk);
    z.next_out = out.data() + at;
    z.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is the part inflate left unused: of a 1048576-byte chunk with 1048000 left, 576
    // bytes are kept.
    out.resize(at + (chunk - z.avail_out));
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return std::unexpected(std::string("the package is not a whole gzip stream"));
    }
    // The input is used up, the output still had room and no end marker came, so the stream was
    // cut short.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return std::unexpected(std::string("the package is not a whole gzip stream"));
    }
  }
  inflateEnd(&z);
  return out;
}

// A tar number: octal digits (space or NUL ended), or base-256 when the high bit is set.
std::optional<std::uint64_t> tar_number(const std::uint8_t* field, std::size_t size) {
  if (field[0] & 0x80) {
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < size; ++i) {
      // Once the top byte is in use, another shift would lose bits, so the number is refused
      // instead of wrapping.
      if (v >> 56)
        return std::nullopt;
      v = (v << 8) | field[i];
    }
    return v;
  }
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < size && field[i] == ' ')
    ++i;
  // Reading stops at the first byte that is not an octal digit: "00000001750" gives 1000, and a
  // field without digits gives 0.
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v >> 60)
      return std::nullopt;
    v = v * 8 + (field[i] - '0');
  }
  return v;
}

// A text that fills its tar field has no NUL after it, so the search is bounded by the field size
// and a full field is taken whole.
std::string tar_text(const std::uint8_t* field, std::size_t size) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(field, 0, size));
  return std::string(reinterpret_cast<const char*>(field),
                     end ? static_cast<std::size_t>(end - field) : size);
}

// Trailing slashes go first, so "pkg/bin/" gives "bin"; a path of slashes alone gives an empty
// string.
std::string last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

// Unpacks the archive in memory, lists its regular files and returns a copy of the first whose
// last path component is `name`. Here max_bytes bounds the whole unpacked archive, headers and
// padding included, not just the file returned.
std::expected<std::vector<std::uint8_t>, std::string>
file_from_tar_gz(std::span<const std::uint8_t> archive, std::string_view name,
                 std::uint64_t max_bytes) {
  GL_TRY_RETURN(tar, gunzip(archive, max_bytes));
  const std::vector<std::uint8_t>& t = *tar;

  struct Entry {
    std::string name;
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Entry> files;
  std::optional<std::string> long_name;
  std::size_t at = 0;
  while (at + kBlock <= t.size()) {
    const std::uint8_t* h = t.data() + at;
    if (std::all_of(h, h + kBlock, [](std::uint8_t b) { return b == 0; }))
      break;
    const auto size = tar_number(h + 124, 12);
    // The loop condition keeps this subtraction from wrapping. The check also keeps every listed
    // entry inside the buffer, which the copy at the end relies on.
    if (!size || *size > t.size() - at - kBlock)
      return std::unexpected(std::string("the package's archive is truncated or damaged"));
    const char type = static_cast<char>(h[156]);
    std::string entry_name = tar_text(h, 100);
    // A ustar header can split a long path: prefix "usr/local" and name "bin/tool" make
    // "usr/local/bin/tool".
    if (std::memcmp(h + 257, "ustar", 5) == 0) {
      const std::string prefix = tar_text(h + 345, 155);
      if (!prefix.empty())
        entry_name.insert(0, prefix + '/');
    }
    const std::size_t data = at + kBlock;
    // In GNU tar an 'L' entry carries as its data the full name of the entry that follows, whose
    // own name field holds only 100 bytes.
    if (type == 'L') {
      long_name = tar_text(t.data() + data, static_cast<std::size_t>(*size));
    } else {
      // A long name belongs to one entry only, so it is cleared even when that entry is not a
      // regular file.
      if (long_name) {
        entry_name = std::move(*long_name);
        long_name.reset();
      }
      // Both '0' and the older NUL mark a regular file; directories, links and other types are
      // passed over.
      if (type == '0' || type == '\0')
        files.push_back({entry_name, data, static_cast<std::size_t>(*size)});
    }
    // Data is padded to whole blocks: 513 bytes advance by (513 + 511) / 512 * 512 = 1024, and 0
    // bytes by nothing beyond the header.
    at = data + (static_cast<std::size_t>(*size) + kBlock - 1) / kBlock * kBlock;
  }

  const Entry* chosen = nullptr;
  for (const Entry& e : files) {
    if (last_component(e.name) == name) {
      chosen = &e;
      break;
    }
  }
  // A package with a single file is accepted whatever that file is called, so a renamed executable
  // can still be updated.
  if (chosen == nullptr && files.size() == 1)
    chosen = &files.front();
  if (chosen == nullptr)
    return std::unexpected(std::string("the package holds no executable for this program"));
  return std::vector<std::uint8_t>(t.begin() + static_cast<std::ptrdiff_t>(chosen->offset),
                                   t.begin() +
                                       static_cast<std::ptrdiff_t>(chosen->offset + chosen->size));
}

std::string_view update_target() noexcept {
  return "linux";
}

std::string_view update_arch() noexcept {
  return "x86_64";
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0)
    return std::unexpected(os_error_text(errno));
  // readlink writes no NUL and returns the length, so the buffer is cut to that.
  buf.resize(static_cast<std::size_t>(n));
  // Once the file has been replaced, the link names the old one as deleted.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted))
    buf.resize(buf.size() - kDeleted.size());
  return std::filesystem::path(buf);
}

// Looks in the package for a file named like the installed executable and writes it through a
// temporary file. The running process goes on with its old image, hence the RestartToUse result.
std::expected<UpdateInstalled, std::string>
install_update_package(std::span<const std::uint8_t> package,
                       const std::filesystem::path& executable, const std::vector<std::string>&) {
  GL_TRY_RETURN(file,
                file_from_tar_gz(package, executable.filename().string(), kMaxExecutableBytes));
  if (file->empty())
    return std::unexpected(std::string("the package's executable is empty"));
  // The new file takes over the permission bits of the one it replaces; 0755 serves when that
  // cannot be read.
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(executable.c_str(), &st) == 0)
    mode = st.st_mode & 07777;
  const std::string_view bytes(reinterpret_cast<const char*>(file->data()), file->size());
  GL_TRY_RETURN(
      written, write_file_replacing(
                   executable,
                   [&](const std::filesystem::path& temporary) -> std::expected<void, std::string> {
                     if (auto w = write_new_file(temporary, bytes, FileAccess::OwnerOnly); !w)
                       return w;
                     // The file was written for its owner only, so the final mode is set while it
                     // is still the temporary one. Unlike a mode given at creation, chmod is not
                     // narrowed by the umask.
                     if (::chmod(temporary.c_str(), mode) != 0)
                       return std::unexpected(os_error_text(errno));
                     return {};
                   }));
  return UpdateInstalled::RestartToUse;
}

// Returns only on failure, since a successful exec replaces the process. `args` leaves out the
// program name; the executable's path is put first as argv[0].
std::expected<void, std::string> restart_program(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(executable.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  // These pointers lead into the strings of `owned`, which must not be changed or resized before
  // the exec.
  for (std::string& a : owned)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  // Every descriptor beyond the standard three closes with the old image; they stay open here
  // if the exec fails.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Fallback for a kernel without close_range or this flag. Numbers that are not open make
    // F_GETFD fail and are skipped.
    for (int fd = 3; fd < 65536; ++fd) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  ::execv(executable.c_str(), argv.data());
  return std::unexpected(os_error_text(errno));
}

} // namespace gridlune::platform

#pragma once
// Read-only file access with OS error texts. Every failure is "<message> (os error N)".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gridlune/platform/owned_handle.hpp"

namespace gridlune::platform {

// The error of opening something that is neither a regular file nor a folder (a FIFO, a
// device): such a path is refused at once, never waited on.
inline constexpr std::string_view kNotARegularFile = "not a regular file";

// The error of opening a symbolic link (on Windows: any reparse point) where links are refused.
inline constexpr std::string_view kIsASymbolicLink = "is a symbolic link";

// Whether opening a path follows a symbolic link at the path itself (links among the folders
// above it are always followed).
enum class LinkPolicy { Follow, Refuse };

// An open read-only file handle; closed on destruction.
class ReadFile {
public:
  // Opens a regular file for reading; never blocks on a FIFO or a device. With
  // LinkPolicy::Refuse a link at the path fails with kIsASymbolicLink instead of being followed.
  static std::expected<ReadFile, std::string> open(const std::filesystem::path& path,
                                                   LinkPolicy links = LinkPolicy::Follow);

  ReadFile(ReadFile&&) noexcept = default;
  ReadFile& operator=(ReadFile&&) noexcept = default;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile() = default;

  // Current size of the file in bytes.
  std::expected<std::uint64_t, std::string> size() const;
  // Reads up to out.size() bytes at absolute `offset`; returns the count read (0 at the end).
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset,
                                                  std::span<std::uint8_t> out) const;
  // Reads exactly out.size() bytes at `offset`, or fails (a short file gives an
  // "unexpected end of file" error text).
  std::expected<void, std::string> read_exact_at(std::uint64_t offset,
                                                 std::span<std::uint8_t> out) const;

private:
  explicit ReadFile(std::intptr_t handle) : handle_(handle) {}
  FileHandle handle_;
};

// The whole file in one buffer.
std::expected<std::vector<std::uint8_t>, std::string>
read_whole_file(const std::filesystem::path& path);

} // namespace gridlune::platform

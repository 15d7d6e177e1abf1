#pragma once
// The segment writer: one IRM recording as a series of segment files of at most `max_bytes`
// each (header included), every segment beginning with the full header.
//
// Segments hold only whole records: a write that fails is cut back to the last whole record
// before the error is returned, so a segment the writer reports closed is always readable to
// its end. Segment files are created new; an existing file is never written over.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format_irm/error.hpp"
#include "format_irm/layout.hpp"

namespace gridlune::format_irm {

// Where segment files are written: the file system, or a double that fails on demand.
class SegmentFile {
public:
  virtual ~SegmentFile() = default;
  virtual std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, std::string> truncate(std::uint64_t size) = 0;
  virtual std::expected<void, std::string> close() = 0;
};
class SegmentFiles {
public:
  virtual ~SegmentFiles() = default;
  // Creates a new file; fails when one exists at `path`.
  virtual std::expected<std::unique_ptr<SegmentFile>, std::string>
  create_new(const std::filesystem::path& path) = 0;
};
SegmentFiles& system_segment_files();

class IrmWriter {
public:
  using PathFactory = std::function<std::filesystem::path(std::uint32_t segment_index)>;
  static constexpr std::size_t kBufferSize = 8192;

  // InvalidHeader "max_bytes must be > 0" for a cap of 0. Opens nothing.
  static std::expected<IrmWriter, IrmError> create(IrmLayout layout, PathFactory path_factory,
                                                   std::uint64_t max_bytes,
                                                   SegmentFiles& files = system_segment_files());

  IrmWriter(IrmWriter&&) noexcept;
  IrmWriter& operator=(IrmWriter&&) noexcept;
  // Flushes and closes an open segment, errors ignored.
  ~IrmWriter();

  // Creates the segment of `segment_index` (a path from the factory) and writes the header. A
  // segment still open is closed first (errors ignored).
  std::expected<void, IrmError> open_segment();
  // Rotates first when the record would take the segment past max_bytes (a segment may reach
  // it exactly; a record larger than a whole segment still goes into a fresh one), then
  // appends the record. "writer not open" without an open segment.
  std::expected<void, IrmError> write_frame(const CapturedFrame& frame);
  // Closes the open segment.
  std::expected<void, IrmError> finish();

  std::uint32_t segment_index() const noexcept { return segment_index_; }
  // Bytes of the open (or last, not yet finished) segment, header included.
  std::uint64_t bytes_written() const noexcept { return bytes_written_; }
  bool is_open() const noexcept { return file_ != nullptr; }
  // The segments closed whole since the last call, in order, leaving none.
  std::vector<std::filesystem::path> take_closed_segments();

private:
  IrmWriter() = default;
  std::expected<void, IrmError> append(std::span<const std::uint8_t> head,
                                       std::span<const std::uint8_t> payload);
  std::expected<void, IrmError> flush();
  // Cuts the file back to its last whole record after a failed write.
  void recover();
  // Closes the open segment, listing it as closed when it ends with a whole record.
  std::expected<void, IrmError> close_segment();

  IrmLayout layout_;
  std::vector<std::uint8_t> header_;
  PathFactory path_factory_;
  SegmentFiles* files_ = nullptr;
  std::uint64_t max_bytes_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::uint32_t segment_index_ = 0;
  std::unique_ptr<SegmentFile> file_;
  std::filesystem::path path_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t on_disk_ = 0;         // bytes in the file, always ending with a whole record
  std::optional<std::string> broken_; // the segment could not be cut back after a failure
  std::vector<std::filesystem::path> closed_;
};

} // namespace gridlune::format_irm

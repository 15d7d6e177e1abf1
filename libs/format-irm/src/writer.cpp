/*
 * Writes frames into size-capped segment files through a small buffer. write_frame rotates if
 * needed and hands the record to append, which buffers it or writes it directly; flush moves the
 * buffer to the file. The buffer holds whole records only, and while a segment is open
 * bytes_written_ equals on_disk_ plus the buffered bytes. Every failure path has to keep that
 * equality, because recover cuts the file at on_disk_.
 */
#include "format_irm/writer.hpp"

#include <cstring>

#include "gridlune/platform/replace_file.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::format_irm {

namespace {

class SystemSegmentFile final : public SegmentFile {
public:
  explicit SystemSegmentFile(platform::NewFile f) : file_(std::move(f)) {}
  std::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) override {
    return file_.write_all(bytes);
  }
  std::expected<void, std::string> truncate(std::uint64_t size) override {
    return file_.truncate(size);
  }
  std::expected<void, std::string> close() override { return file_.close(); }

private:
  platform::NewFile file_;
};

class SystemSegmentFiles final : public SegmentFiles {
public:
  std::expected<std::unique_ptr<SegmentFile>, std::string>
  create_new(const std::filesystem::path& path) override {
    GL_TRY_RETURN(f, platform::NewFile::create(path));
    return std::make_unique<SystemSegmentFile>(std::move(*f));
  }
};

} // namespace

SegmentFiles& system_segment_files() {
  static SystemSegmentFiles files;
  return files;
}

std::expected<IrmWriter, IrmError> IrmWriter::create(IrmLayout layout, PathFactory path_factory,
                                                     std::uint64_t max_bytes, SegmentFiles& files) {
  if (max_bytes == 0)
    return std::unexpected(IrmError::invalid_header("max_bytes must be > 0"));
  IrmWriter w;
  // Encoded before the layout is moved away, and kept so that each segment can start with the same
  // bytes.
  w.header_ = write_irm_header(layout);
  w.layout_ = std::move(layout);
  w.path_factory_ = std::move(path_factory);
  // Only the address is kept, so files must outlive the writer.
  w.files_ = &files;
  w.max_bytes_ = max_bytes;
  w.buffer_.reserve(kBufferSize);
  return w;
}

IrmWriter::IrmWriter(IrmWriter&&) noexcept = default;

IrmWriter& IrmWriter::operator=(IrmWriter&& other) noexcept {
  if (this != &other) {
    // The segment being replaced still has records in its buffer, which a plain member move would
    // lose. Afterwards other.file_ is null, so the other writer's destructor does nothing.
    if (file_) {
      (void)flush();
      (void)file_->close();
    }
    layout_ = std::move(other.layout_);
    header_ = std::move(other.header_);
    path_factory_ = std::move(other.path_factory_);
    files_ = other.files_;
    max_bytes_ = other.max_bytes_;
    bytes_written_ = other.bytes_written_;
    segment_index_ = other.segment_index_;
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    buffer_ = std::move(other.buffer_);
    on_disk_ = other.on_disk_;
    broken_ = std::move(other.broken_);
    closed_ = std::move(other.closed_);
  }
  return *this;
}

IrmWriter::~IrmWriter() {
  if (file_) {
    (void)flush();
    (void)file_->close();
  }
}

void IrmWriter::recover() {
  // Buffered records are given up too, including those whose write_frame call already succeeded.
  buffer_.clear();
  if (!file_)
    return;
  // If the cut fails, the file may end in part of a record. broken_ then makes append refuse
  // further records until open_segment starts a new file.
  if (auto cut = file_->truncate(on_disk_); !cut)
    broken_ = cut.error();
  bytes_written_ = on_disk_;
}

std::expected<void, IrmError> IrmWriter::flush() {
  if (!file_ || buffer_.empty())
    return {};
  if (broken_)
    return std::unexpected(IrmError::io(*broken_));
  if (auto w = file_->write_all(buffer_); !w) {
    recover();
    return std::unexpected(IrmError::io(w.error()));
  }
  on_disk_ += buffer_.size();
  buffer_.clear();
  return {};
}

std::expected<void, IrmError> IrmWriter::close_segment() {
  if (!file_)
    return {};
  // The flush must come before file_ is moved out, since flush does nothing without a file. After
  // the move the writer counts as closed, whatever close returns.
  const auto flushed = flush();
  const auto file = std::move(file_);
  const auto closed = file->close();
  // A failed flush was cut back to its last whole record: the segment is still whole and is
  // listed, while the failure is reported. One that could not be cut back, or not closed, is not.
  if (!broken_ && closed)
    closed_.push_back(path_);
  if (!flushed)
    return std::unexpected(flushed.error());
  // Needed besides the flush result: after an earlier failure the buffer is empty, so flush
  // succeeds even on a broken segment.
  if (broken_)
    return std::unexpected(IrmError::io(*broken_));
  if (!closed)
    return std::unexpected(IrmError::io(closed.error()));
  return {};
}

std::expected<void, IrmError> IrmWriter::open_segment() {
  if (file_) {
    (void)flush();
    (void)file_->close();
    file_ = nullptr;
  }
  const std::filesystem::path path = path_factory_(segment_index_);
  auto created = files_->create_new(path);
  if (!created)
    return std::unexpected(IrmError::io(created.error()));
  auto file = std::move(*created);
  if (auto w = file->write_all(header_); !w) {
    (void)file->close();
    return std::unexpected(IrmError::io(w.error()));
  }
  // The new file becomes the open segment only once its header is written; a failure before this
  // leaves the writer closed.
  file_ = std::move(file);
  path_ = path;
  buffer_.clear();
  broken_.reset();
  on_disk_ = header_.size();
  bytes_written_ = header_.size();
  return {};
}

std::expected<void, IrmError> IrmWriter::write_frame(const CapturedFrame& frame) {
  const std::uint64_t record = kFrameRecordHeaderSize + frame.bytes.size();
  // With a cap of 1000 and 900 bytes written, a 76-byte frame makes a record of 100 and still
  // fits; a 77-byte frame rotates.
  if (bytes_written_ + record > max_bytes_) {
    const bool had_segment = file_ != nullptr;
    if (had_segment) {
      if (auto closed = close_segment(); !closed)
        return closed; // bytes_written and segment_index stay
    }
    // The index moves on only if the current one was used, so a first segment opened here still
    // gets index 0.
    if (bytes_written_ != 0)
      ++segment_index_;
    // Cleared before opening, so that a failed open does not advance the index again on the next
    // attempt.
    bytes_written_ = 0;
    if (auto opened = open_segment(); !opened)
      return opened;
  }
  if (!file_)
    return std::unexpected(IrmError::invalid_header("writer not open"));
  std::uint8_t head[kFrameRecordHeaderSize];
  encode_frame_record_header(frame, head);
  if (auto appended = append(head, frame.bytes); !appended)
    return appended;
  bytes_written_ += record;
  return {};
}

std::expected<void, IrmError> IrmWriter::append(std::span<const std::uint8_t> head,
                                                std::span<const std::uint8_t> payload) {
  if (broken_)
    return std::unexpected(IrmError::io(*broken_));
  const std::size_t n = head.size() + payload.size();
  // With 8000 bytes buffered, a 200-byte record would reach 8200, over the 8192 limit, so the
  // buffer is flushed first and the record stays in one piece.
  if (buffer_.size() + n <= kBufferSize) {
    buffer_.insert(buffer_.end(), head.begin(), head.end());
    buffer_.insert(buffer_.end(), payload.begin(), payload.end());
    return {};
  }
  // Older records must reach the file before this one to keep their order.
  if (auto f = flush(); !f)
    return f;
  if (n <= kBufferSize) {
    buffer_.insert(buffer_.end(), head.begin(), head.end());
    buffer_.insert(buffer_.end(), payload.begin(), payload.end());
    return {};
  }
  // A record larger than the buffer goes straight to the file, whole or not at all.
  for (const auto part : {head, payload}) {
    if (auto w = file_->write_all(part); !w) {
      recover();
      return std::unexpected(IrmError::io(w.error()));
    }
  }
  // Counted only after both parts are written; if the payload fails, recover also removes the
  // head.
  on_disk_ += n;
  return {};
}

std::expected<void, IrmError> IrmWriter::finish() {
  if (file_) {
    if (auto closed = close_segment(); !closed) {
      // The segment is gone from the writer either way.
      if (bytes_written_ != 0)
        ++segment_index_;
      bytes_written_ = 0;
      return closed;
    }
  }
  // Moving the index on gives a later open_segment a new number. A second finish finds zero bytes
  // and changes nothing.
  if (bytes_written_ != 0)
    ++segment_index_;
  bytes_written_ = 0;
  return {};
}

std::vector<std::filesystem::path> IrmWriter::take_closed_segments() {
  std::vector<std::filesystem::path> out;
  out.swap(closed_);
  return out;
}

} // namespace gridlune::format_irm

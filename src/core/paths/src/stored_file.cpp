/*
 * Reads a whole file into memory under a size limit and sorts what it finds into text, missing,
 * unusable or unreachable. read_stored_text also records the entry status it saw, and set_aside
 * compares that with the current one before renaming, so it needs the result of an earlier read of
 * the same path. Log lines quote problem texts through log_preview, which bounds their length.
 */
#include "gridlune/core/paths/stored_file.hpp"

#include <array>

#include "gridlune/logging/log.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::core::paths {

namespace fs = std::filesystem;

namespace {

StoredText unusable(platform::EntryStatus seen, std::string problem) {
  StoredText out;
  out.state = StoredState::Unusable;
  out.problem = std::move(problem);
  out.seen = seen;
  return out;
}

} // namespace

std::string too_large_text(std::uint64_t size, std::uint64_t limit) {
  return "文件过大（" + std::to_string(size) + " 字节，上限 " + std::to_string(limit) + " 字节）";
}

StoredText read_stored_text(const fs::path& path, std::uint64_t limit) {
  StoredText out;
  auto entry = platform::entry_status(path);
  if (!entry) {
    out.state = StoredState::Unreachable;
    out.problem = std::move(entry.error());
    return out;
  }
  out.seen = *entry;
  switch (entry->kind) {
  case platform::EntryKind::Missing:
    return out;
  case platform::EntryKind::SymbolicLink:
    return unusable(*entry, std::string(platform::kIsASymbolicLink));
  case platform::EntryKind::Other:
    // A FIFO or device is never opened: that could wait for ever or read without end.
    return unusable(*entry, std::string(platform::kNotARegularFile));
  case platform::EntryKind::Directory:
  case platform::EntryKind::RegularFile:
    break;
  }
  // Only a regular file is judged by this size; a folder goes on to the open call, which supplies
  // the problem text.
  if (entry->kind == platform::EntryKind::RegularFile && entry->size > limit)
    return unusable(*entry, too_large_text(entry->size, limit));
  // Opened without following a link, so a swap after the look above cannot lead elsewhere; a
  // folder fails here with the system's own words.
  auto file = platform::ReadFile::open(path, platform::LinkPolicy::Refuse);
  if (!file)
    return unusable(*entry, std::move(file.error()));
  auto size = file->size();
  if (!size)
    return unusable(*entry, std::move(size.error()));
  // Checked again on the open handle, because the file may have grown or been replaced since the
  // first look.
  if (*size > limit)
    return unusable(*entry, too_large_text(*size, limit));
  std::string text;
  text.reserve(static_cast<std::size_t>(*size));
  std::array<std::uint8_t, 65536> chunk{};
  for (;;) {
    auto n = file->read_at(text.size(), chunk);
    if (!n)
      return unusable(*entry, std::move(n.error()));
    if (*n == 0)
      break;
    // text never exceeds limit, so this subtraction cannot wrap, whereas adding first could
    // overflow. With a limit of 10 and 8 bytes held, a read of 3 exceeds the remaining 2 and is
    // reported as 11 bytes.
    if (*n > limit - text.size())
      return unusable(*entry, too_large_text(text.size() + *n, limit));
    text.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  // Validated only once complete, since a character may straddle two chunks.
  if (!support::is_valid_utf8(text))
    return unusable(*entry, std::string(kNotUtf8));
  out.state = StoredState::Text;
  out.text = std::move(text);
  return out;
}

// False covers both a path that has changed, which is not logged, and a rename that failed, which
// is.
bool set_aside(const fs::path& path, const StoredText& read, std::string_view log_target) {
  const std::string name = platform::path_to_text(path.filename());
  // Only what was read goes aside: a file written since then is the owner's new content.
  if (auto now = platform::entry_status(path); !now || *now != read.seen)
    return false;
  fs::path bad = path;
  bad += ".bad";
  if (auto moved = platform::rename_replacing(path, bad); !moved) {
    logging::warn(log_target, "{} 无法读取（{}），也无法移走: {}", name, log_preview(read.problem),
                  moved.error());
    return false;
  }
  logging::warn(log_target, "{} 无法读取（{}），已移至 {}", name, log_preview(read.problem),
                platform::path_to_text(bad));
  return true;
}

std::string log_preview(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Tested only while input remains, so the ellipsis appears just when something is left out:
    // with a maximum of 3, "abcd" becomes "abc…" and "abc" stays as it is.
    if (chars == max_chars) {
      support::append_utf8(out, U'\u2026');
      break;
    }
    const auto seq = support::decode_utf8(text, at);
    // A length of 0 marks invalid bytes; the run is skipped as a whole and counts as one
    // character.
    if (seq.length == 0) {
      support::append_utf8(out, U'\uFFFD');
      at += seq.invalid_length;
    } else {
      out.append(text.substr(at, seq.length));
      at += seq.length;
    }
    ++chars;
  }
  return out;
}

} // namespace gridlune::core::paths

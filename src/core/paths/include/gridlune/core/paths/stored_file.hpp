#pragma once
// Reading the files the program keeps (configuration, session, queues, markers, caches) and
// setting aside one that cannot be used.
//
// A stored file is a regular file of its own at its path, UTF-8 text, no larger than a limit its
// owner picks well above anything the program writes there. Anything else at the path (a
// symbolic link, a folder, a FIFO or device, a file over the limit, bytes that are not UTF-8) is
// never followed, opened blocking or read whole: it is unusable, and its owner decides when to
// move it aside to "<name>.bad" (set_aside) so that the next write does not destroy it. Log
// lines carry at most a short preview of anything read from such a file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "gridlune/platform/file_metadata.hpp"

namespace gridlune::core::paths {

enum class StoredState {
  Missing,     // nothing at the path
  Text,        // read: `text` holds the whole content
  Unusable,    // something is there that is not a usable file: `problem` says why
  Unreachable, // the path cannot even be looked at (no access, a file where a folder should be)
};

struct StoredText {
  StoredState state = StoredState::Missing;
  std::string text;           // Text: the content, valid UTF-8
  std::string problem;        // Unusable, Unreachable: why, in words that never quote the content
  platform::EntryStatus seen; // what was at the path when it was read
};

// The problem text of a file whose bytes are not UTF-8.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// The problem text of a file over its limit.
std::string too_large_text(std::uint64_t size, std::uint64_t limit);

// Reads the stored file at `path`, allowing at most `limit` bytes. The size is checked before
// anything is read, and no more than limit + 1 bytes are ever read, even from a file that grows
// meanwhile.
StoredText read_stored_text(const std::filesystem::path& path, std::uint64_t limit);

// Moves the unusable file `read` describes to "<path>.bad" (replacing an older one) and logs a
// warning under `log_target` naming the file, the problem (cut to a preview) and where it went.
// A path that no longer holds what was read (someone wrote a new file meanwhile) is left alone.
// Returns whether the file was moved; a failed move is logged too.
bool set_aside(const std::filesystem::path& path, const StoredText& read,
               std::string_view log_target);

// At most `max_chars` characters of outside text for a log line, cut at a character boundary and
// followed by U+2026 when cut; invalid UTF-8 becomes U+FFFD.
std::string log_preview(std::string_view text, std::size_t max_chars = 120);

} // namespace gridlune::core::paths

#pragma once
// The lap scan: reads an IBT file from disk as a stream, cuts its frames into laps by the Lap
// channel and describes each lap as a one-lap part (frame range, lap time, fuel, flags, best-lap
// mark and the MD5 of the part the cutter makes of it), with the MD5 of the whole file and the
// file's metadata from its session-info text.
//
// Memory stays flat: everything is read through bounded buffers, one per thread (the prefix, the
// frames, the tail and the session info alike); only segments, parts and running digests are
// kept.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format_ibt/lap_segments.hpp"
#include "format_ibt/stream_reader.hpp"
#include "gridlune/records/lap_split.hpp"

namespace gridlune::format_ibt {

struct ScanOptions {
  // Size of each read buffer. Frames larger than it are read in pieces.
  std::size_t buffer_bytes = std::size_t{1} << 20;
  // Threads that cut parts: 0 lets the scan choose from the cores there are; 1 runs the whole
  // scan on the calling thread. On a file of some size the file's digest gets a thread of its
  // own besides these. The results are the same whatever the number.
  std::size_t threads = 0;
  // Whether the file's MD5 and each part's are computed. Without them `source_md5` and every
  // part's `md5` stay empty, and the frames are read only for the lap and part values: what a
  // listing of the laps needs, at half the reading and none of the hashing.
  bool digests = true;
};

// Scans the file at `path`. Every failure ends the scan with one text: the I/O error's, the
// streaming header reader's, or "ibt 帧偏移溢出…" for offsets that overflow 64 bits. A file still
// being written is digested up to the size seen after the frames were read.
std::expected<records::IbtSplit, std::string> scan_laps(const std::filesystem::path& path,
                                                        const ScanOptions& options = {});
// The same over any byte source; `source_file` becomes the split's sourceFile.
std::expected<records::IbtSplit, std::string>
scan_laps(const ByteSource& source, std::string source_file, const ScanOptions& options = {});

// One lap cut from the file without scanning the others: the bytes of the first part whose
// sourceLap is `lap` and their MD5, the same bytes and digest that scan_laps describes and
// extract_part cuts for that part. Only the Lap channel of every frame and the lap's own frames
// are read; the file's digest and the other parts' are not computed. Absent when no part has
// that lap; failures are those of the reader or of extract_part.
std::expected<std::optional<records::SplitLapResult>, std::string>
cut_lap(const ByteSource& source, std::int32_t lap, const ScanOptions& options = {});
std::expected<std::optional<records::SplitLapResult>, std::string>
cut_lap(const std::filesystem::path& path, std::int32_t lap, const ScanOptions& options = {});

// The simulator's own lap time from LapLastLapTime over the frames after a lap (at most 180,
// unreadable ones absent): the first value that differs from the first frame's (base; 0 when
// unreadable) by more than 1e-6, or 0 when that value is not above 0; when none differs, the last
// value read if it is above 0; otherwise `fallback`.
double lap_time_from_window(std::span<const std::optional<double>> window, double fallback);

// Marks the best lap: among the parts whose sourceLap equals `best_lap`, the one whose lapTimeSecs
// is nearest to `best_time` (the earliest on a tie) gets isBestLap 1 when it is within 0.001 s;
// every other part 0. Nothing is marked when best_time is not above 0.
void mark_best_lap(std::vector<records::LapPart>& parts, std::int32_t best_lap, double best_time);

} // namespace gridlune::format_ibt

#include "format_ibt/lap_scan.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stop_token>
#include <thread>

#include "format_ibt/file_meta.hpp"
#include "format_ibt/ibt_file.hpp"
#include "format_ibt/part_cutter.hpp"
#include "format_ibt/session_info.hpp"
#include "format_ibt/stream_reader.hpp"
#include "frame_cursor.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/platform/rfc3339.hpp"
#include "gridlune/platform/thread.hpp"
#include "gridlune/support/checked.hpp"
#include "gridlune/support/propagate.hpp"
#include "part_layout.hpp"

namespace gridlune::format_ibt {

namespace {

using detail::FrameCursor;

// Lap-time window after a lap, in frames.
constexpr std::uint64_t kLapTimeWindow = 180;

const StreamChannel* find_channel(const IbtStreamHeader& h, std::string_view name) {
  auto it = h.channels.find(name);
  return it == h.channels.end() ? nullptr : &it->second;
}

// The file name of `path` as text (the whole path when it has none), unrepresentable characters
// replaced by U+FFFD.
std::string source_file_text(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  const std::filesystem::path& shown = name.empty() ? path : name;
  return platform::path_to_text(shown);
}

} // namespace

double lap_time_from_window(std::span<const std::optional<double>> window, double fallback) {
  const double base = window.empty() ? 0.0 : window.front().value_or(0.0);
  double last = base;
  for (const auto& v : window) {
    if (!v)
      continue;
    last = *v;
    if (std::fabs(*v - base) > 0.000001)
      return *v <= 0 ? 0.0 : *v;
  }
  return last > 0 ? last : fallback;
}

void mark_best_lap(std::vector<records::LapPart>& parts, std::int32_t best_lap, double best_time) {
  for (auto& p : parts)
    p.is_best_lap = 0;
  if (!(best_time > 0))
    return;
  std::optional<std::size_t> best;
  double best_diff = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].source_lap != best_lap)
      continue;
    const double d = std::fabs(parts[i].lap_time_secs - best_time);
    if (std::isnan(d))
      continue;
    if (!best || d < best_diff) {
      best = i;
      best_diff = d;
    }
  }
  if (best && best_diff < 0.001)
    parts[*best].is_best_lap = 1;
}

std::expected<records::IbtSplit, std::string> scan_laps(const std::filesystem::path& path,
                                                        const ScanOptions& options) {
  GL_TRY_RETURN(file, platform::ReadFile::open(path));
  return scan_laps(FileByteSource(*file), source_file_text(path), options);
}

namespace {

// The channels the part pass reads; null when the file has none of that name.
struct PartChannels {
  const StreamChannel* lap = nullptr;
  const StreamChannel* time = nullptr;
  const StreamChannel* fuel = nullptr;
  const StreamChannel* surface = nullptr;
  const StreamChannel* pit_entry = nullptr;
  const StreamChannel* pit_exit = nullptr;
  const StreamChannel* last_lap = nullptr;
};

// The MD5 of every byte of the file, up to the size it has once the frames are read: the
// frames' bytes and the bytes around them are all hashed in file order, so the pieces need not
// follow frame boundaries. Stops early (with an empty error) when asked to.
std::expected<std::string, std::string> digest_source(const ByteSource& source,
                                                      const IbtStreamHeader& h,
                                                      std::span<std::uint8_t> buffer,
                                                      const std::stop_token& stop) {
  platform::Md5 md5;
  const auto hash = [&](std::uint64_t offset,
                        std::uint64_t length) -> std::expected<void, std::string> {
    while (length > 0) {
      if (stop.stop_requested())
        return std::unexpected(std::string());
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
      auto piece = buffer.first(n);
      GL_RETURN_IF_ERROR(source.read_exact_at(offset, piece));
      md5.update(std::span<const std::uint8_t>(piece));
      offset += n; // cannot overflow: the read of [offset, offset + n) succeeded
      length -= n;
    }
    return {};
  };
  GL_TRY_RETURN(frames_end, detail::frame_offset(h, h.frameCount));
  GL_RETURN_IF_ERROR(hash(0, *frames_end));
  GL_TRY_RETURN(size_now, source.size());
  if (*size_now > *frames_end) {
    GL_RETURN_IF_ERROR(hash(*frames_end, *size_now - *frames_end));
  }
  return platform::to_hex(md5.finish());
}

// The lap segments of the whole file, from the Lap value of every frame.
std::expected<std::vector<LapSegment>, std::string>
lap_segments(FrameCursor& cursor, const IbtStreamHeader& h, const StreamChannel& lap_ch) {
  std::vector<LapSegment> segments;
  cursor.reset(0, h.frameCount);
  for (std::uint64_t f = 0;; ++f) {
    GL_TRY_RETURN(more, cursor.next());
    if (!*more)
      break;
    GL_TRY_RETURN(v, cursor.value(lap_ch));
    push_lap_segment(segments, stream_value_to_i32(*v), f);
  }
  return segments;
}

// What the frames of one part say: its first and last session time and fuel level, and the
// flags its frames raise.
struct PartFrames {
  double t0 = 0, fuel_start = 0, t_last = 0, fuel_last = 0;
  bool off_track = false, pit = false, pit_out = false;
};

// Reads the frames of segment `seg` once. With `md5`, also feeds it the part the cutter makes of
// them: the part's header, then each frame with its lap and time rewritten as the cutter does.
std::expected<PartFrames, std::string>
read_part_frames(const ByteSource& source, const IbtStreamHeader& h, const PartChannels& ch,
                 const LapSegment& seg, FrameCursor& cursor, std::span<std::uint8_t> buffer,
                 platform::Md5* md5) {
  const std::uint64_t count = seg.end - seg.start;
  if (md5 != nullptr) {
    GL_TRY_RETURN(head, detail::stream_part_header(
                            source, h, seg.lap, count, buffer,
                            [&](std::span<const std::uint8_t> piece) { md5->update(piece); }));
  }

  PartFrames frames;
  cursor.reset(seg.start, count);
  for (bool first = true;; first = false) {
    GL_TRY_RETURN(more, cursor.next());
    if (!*more)
      break;
    const auto read = [&](const StreamChannel* c) -> std::expected<double, std::string> {
      return c ? cursor.value(*c) : std::expected<double, std::string>(0.0);
    };
    auto t = read(ch.time);
    auto fuel = read(ch.fuel);
    auto surface = read(ch.surface);
    auto entry = read(ch.pit_entry);
    auto exit = read(ch.pit_exit);
    for (const auto* r : {&t, &fuel, &surface, &entry, &exit}) {
      if (!*r)
        return std::unexpected(r->error());
    }
    if (first) {
      frames.t0 = *t;
      frames.fuel_start = *fuel;
    }
    frames.t_last = *t;
    frames.fuel_last = *fuel;
    if (ch.surface) {
      const std::int32_t s = stream_value_to_i32(*surface);
      if (s == 0)
        frames.off_track = true;
      if (s == 1 || s == 2)
        frames.pit = true;
    }
    if (ch.pit_entry && stream_value_to_i32(*entry) == 1)
      frames.pit = true;
    if (ch.pit_exit && stream_value_to_i32(*exit) == 1)
      frames.pit_out = true;

    if (md5 == nullptr)
      continue;
    if (ch.lap) {
      GL_TRY_RETURN(lap_now, cursor.value(*ch.lap));
      GL_RETURN_IF_ERROR(cursor.rewrite(*ch.lap, *lap_now));
    }
    if (ch.time)
      GL_RETURN_IF_ERROR(cursor.rewrite(*ch.time, frames.t0));
    GL_RETURN_IF_ERROR(cursor.feed(*md5));
  }
  return frames;
}

// The lap time of part k (made of `seg`): the LapLastLapTime the frames just after the part show
// once it changes (lap_time_from_window), else `fallback`. The first part (the out lap) and a
// file without that channel or without frames after the part keep `fallback`. A failed block
// read falls back to single frames, skipping the unreadable ones.
double part_lap_time(const ByteSource& source, const IbtStreamHeader& h, const PartChannels& ch,
                     const LapSegment& seg, std::size_t k, FrameCursor& cursor, double fallback) {
  const std::uint64_t w =
      std::min(support::checked_add(seg.end, kLapTimeWindow).value_or(h.frameCount), h.frameCount);
  if (k == 0 || h.channels.empty() || !ch.last_lap || w <= seg.end)
    return fallback;
  std::vector<std::optional<double>> window;
  window.reserve(static_cast<std::size_t>(w - seg.end));
  cursor.reset(seg.end, w - seg.end);
  for (;;) {
    auto more = cursor.next();
    if (!more) {
      for (std::uint64_t f = cursor.position(); f < w; ++f) {
        window.push_back(value_at_frame(source, h, f, ch.last_lap->offset, ch.last_lap->type));
      }
      break;
    }
    if (!*more)
      break;
    auto v = cursor.value(*ch.last_lap);
    window.push_back(v ? std::optional<double>(*v) : std::nullopt);
  }
  return lap_time_from_window(window, fallback);
}

// The record of part k (partIndex k + 1) made of `seg`, from what its frames say; `md5` is the
// part's digest when one was taken. isBestLap is decided later; the lap time is the part's time
// span (or frame count at the tick rate without a time channel) until part_lap_time refines it.
records::LapPart lap_part_record(const IbtStreamHeader& h, const PartChannels& ch,
                                 const LapSegment& seg, std::size_t k, const PartFrames& frames,
                                 std::optional<std::string> md5) {
  const std::uint64_t count = seg.end - seg.start;
  records::LapPart part;
  part.source_lap = seg.lap;
  part.frame_start = seg.start;
  part.frame_end = seg.end;
  part.frame_count = count;
  part.fuel_start = ch.fuel ? frames.fuel_start : 0.0;
  part.fuel_consumed = ch.fuel ? frames.fuel_start - frames.fuel_last : 0.0;
  part.has_fuel = ch.fuel != nullptr;
  if (k == 0)
    part.flags.push_back(records::LapFlag::OutLap);
  if (frames.off_track)
    part.flags.push_back(records::LapFlag::OffTrack);
  if (frames.pit)
    part.flags.push_back(records::LapFlag::PitIn);
  if (frames.pit_out)
    part.flags.push_back(records::LapFlag::PitOut);
  if (md5)
    part.md5 = std::move(*md5);
  part.part_index = k + 1;
  part.is_best_lap = 0;
  if (ch.time) {
    part.lap_time_secs = frames.t_last - frames.t0 > 0 ? frames.t_last - frames.t0 : 0.0;
  } else {
    const auto rate = static_cast<double>(effective_tick_rate(h.tickRate));
    part.lap_time_secs = static_cast<double>(count) / rate;
  }
  return part;
}

// Part k of the file, made of segment `seg`: its flags, fuel, lap time and, with `digest`, the
// MD5 of the part the cutter makes of it.
std::expected<records::LapPart, std::string>
scan_part(const ByteSource& source, const IbtStreamHeader& h, const PartChannels& ch,
          const LapSegment& seg, std::size_t k, FrameCursor& cursor, std::span<std::uint8_t> buffer,
          bool digest) {
  platform::Md5 part_md5;
  GL_TRY_RETURN(frames,
                read_part_frames(source, h, ch, seg, cursor, buffer, digest ? &part_md5 : nullptr));
  std::optional<std::string> md5;
  if (digest)
    md5 = platform::to_hex(part_md5.finish());
  records::LapPart part = lap_part_record(h, ch, seg, k, *frames, std::move(md5));
  part.lap_time_secs = part_lap_time(source, h, ch, seg, k, cursor, part.lap_time_secs);
  return part;
}

// Below this many frame bytes a scan runs on the calling thread alone: starting threads would
// cost more than they save.
constexpr std::uint64_t kParallelFrameBytes = std::uint64_t{8} << 20;

// Threads that cut parts when the caller leaves the choice to the scan: one besides the source
// digest's on two cores, at most four, so that scans of several files at once (the picker's
// collect workers) do not crowd each other out. The cores counted are those the process may run
// on: more threads than those would take turns with the digest's.
std::size_t automatic_part_threads() {
  const unsigned cores = platform::usable_cores();
  return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}

PartChannels part_channels(const IbtStreamHeader& h) {
  PartChannels ch;
  ch.lap = find_channel(h, "Lap");
  ch.time = find_channel(h, "SessionTime");
  ch.fuel = find_channel(h, "FuelLevel");
  ch.surface = find_channel(h, "PlayerTrackSurface");
  ch.pit_entry = find_channel(h, "PitEntry");
  ch.pit_exit = find_channel(h, "PitExit");
  ch.last_lap = find_channel(h, "LapLastLapTime");
  return ch;
}

// The file's digest, on a thread of its own when `parallel` (and one can be started), else
// computed when it is asked for. Either way its outcome is taken once, through finish().
class SourceDigest {
public:
  SourceDigest(const ByteSource& source, const IbtStreamHeader& h, std::size_t buffer_bytes,
               bool parallel)
      : source_(source), header_(h), buffer_(buffer_bytes) {
    if (parallel) {
      if (auto t = platform::spawn_jthread("ibt-digest",
                                           [this](const std::stop_token& stop) { run(stop); }))
        thread_ = std::move(*t);
    }
  }
  SourceDigest(const SourceDigest&) = delete;
  SourceDigest& operator=(const SourceDigest&) = delete;

  std::expected<std::string, std::string> finish() {
    if (thread_) {
      thread_->join();
      thread_.reset();
    } else if (!ran_) {
      run(std::stop_token());
    }
    return md5_;
  }

private:
  void run(const std::stop_token& stop) {
    ran_ = true;
    md5_ = digest_source(source_, header_, buffer_, stop);
  }

  const ByteSource& source_;
  const IbtStreamHeader& header_;
  std::vector<std::uint8_t> buffer_;
  // Stays so when the digest's thread ends without an answer (the failure is reported then).
  std::expected<std::string, std::string> md5_ = std::unexpected(std::string("ibt 文件摘要中断"));
  bool ran_ = false;
  std::optional<std::jthread> thread_;
};

// The laps of the file: the Lap channel's segments with the short ones folded away; one segment
// of every frame (lap -1) when there is no Lap channel or no frame.
std::expected<std::vector<LapSegment>, std::string>
merged_lap_segments(FrameCursor& cursor, const IbtStreamHeader& h, const PartChannels& ch) {
  std::vector<LapSegment> segments;
  if (ch.lap) {
    GL_TRY_RETURN(found, lap_segments(cursor, h, *ch.lap));
    segments = std::move(*found);
  }
  std::vector<LapSegment> merged = merge_short_segments(segments, min_segment_len(h.tickRate));
  if (merged.empty())
    merged.push_back({0, h.frameCount, -1});
  return merged;
}

// The part pass: parts are independent, so up to `threads` threads (this one included) take them
// in turn, each with a cursor and buffer of its own. The first failing part (in part order)
// decides the error, as it would one part after another.
std::expected<std::vector<records::LapPart>, std::string>
cut_parts(const ByteSource& source, const IbtStreamHeader& h, const PartChannels& ch,
          std::span<const LapSegment> segments, std::size_t threads, FrameCursor& cursor,
          std::span<std::uint8_t> buffer, std::size_t buffer_bytes, bool digests) {
  std::vector<std::optional<std::expected<records::LapPart, std::string>>> parts(segments.size());
  std::atomic<std::size_t> next_part{0};
  const auto take_parts = [&](FrameCursor& c, std::span<std::uint8_t> buf) {
    for (;;) {
      const std::size_t k = next_part.fetch_add(1);
      if (k >= segments.size())
        return;
      parts[k] = scan_part(source, h, ch, segments[k], k, c, buf, digests);
      if (!*parts[k]) {
        next_part = segments.size(); // later parts cannot change the outcome
        return;
      }
    }
  };
  {
    struct Worker {
      std::vector<std::uint8_t> buffer;
      std::optional<FrameCursor> cursor;
      std::jthread thread;
    };
    std::vector<Worker> helpers(threads > 1 ? threads - 1 : 0);
    for (auto& w : helpers) {
      w.buffer.resize(buffer_bytes);
      w.cursor.emplace(source, h, std::span<std::uint8_t>(w.buffer));
      auto t = platform::spawn_jthread("ibt-parts", [&take_parts, &w](const std::stop_token&) {
        take_parts(*w.cursor, w.buffer);
      });
      if (!t)
        break; // the threads that did start and this one do the work
      w.thread = std::move(*t);
    }
    take_parts(cursor, buffer);
  } // joins the helpers

  std::vector<records::LapPart> out;
  out.reserve(parts.size());
  for (auto& p : parts) {
    // Parts are taken in order and none after a failure, so a part missing before any failure
    // means a thread ended without finishing it (the failure was reported as it ended).
    if (!p)
      return std::unexpected(std::string("ibt 分段扫描中断"));
    if (!*p)
      return std::unexpected(p->error());
    out.push_back(std::move(**p));
  }
  return out;
}

// LapBestLap and LapBestLapTime of the last frame; absent where the file has no such channel.
struct BestLap {
  std::optional<double> lap;
  std::optional<double> time;
};

std::expected<BestLap, std::string> best_lap_of_last_frame(const ByteSource& source,
                                                           const IbtStreamHeader& h) {
  BestLap best;
  for (auto [name, value] : {std::pair{"LapBestLap", &best.lap}, {"LapBestLapTime", &best.time}}) {
    if (const StreamChannel* c = find_channel(h, name)) {
      GL_TRY_RETURN(v, value_at_last_frame(source, h, c->offset, c->type));
      *value = *v;
    }
  }
  return best;
}

// The file metadata from the session info, streamed through `buffer`.
std::expected<records::IbtFileMeta, std::string> stream_file_meta(const ByteSource& source,
                                                                  const IbtStreamHeader& h,
                                                                  std::span<std::uint8_t> buffer) {
  if (h.sessionInfoLen <= 0)
    return records::IbtFileMeta{};
  FileMetaReader reader;
  if (auto r =
          detail::stream_bytes(source, h.sessionInfoOffset, h.sessionInfoLen, buffer,
                               [&](std::span<std::uint8_t> piece) {
                                 reader.feed(std::string_view(
                                     reinterpret_cast<const char*>(piece.data()), piece.size()));
                               });
      !r) {
    return std::unexpected(r.error());
  }
  return reader.finish();
}

} // namespace

std::expected<records::IbtSplit, std::string>
scan_laps(const ByteSource& source, std::string source_file, const ScanOptions& options) {
  GL_TRY_RETURN(header_r, read_ibt_header_streaming(source));
  const IbtStreamHeader& h = *header_r;
  const std::size_t buffer_bytes = std::max<std::size_t>(options.buffer_bytes, 16);

  // The frames are read twice: once for the lap values, once per part for its values and
  // digest. The file's own digest needs every byte once more; on a file of some size it is
  // computed on a thread of its own beside both passes, so that the scan takes about as long as
  // that digest.
  const std::uint64_t frame_bytes =
      support::checked_mul<std::uint64_t>(h.frameCount, static_cast<std::uint64_t>(h.bufLen))
          .value_or(std::numeric_limits<std::uint64_t>::max());
  const bool parallel = options.threads != 1 && frame_bytes >= kParallelFrameBytes;
  std::optional<SourceDigest> digest;
  if (options.digests)
    digest.emplace(source, h, buffer_bytes, parallel);
  // Any failure of the passes first lets the digest finish (or fail first) so that its error
  // wins: the file's digest is the scan's first pass over the bytes.
  const auto fail = [&](std::string error) -> std::expected<records::IbtSplit, std::string> {
    if (digest) {
      GL_TRY_RETURN(md5, digest->finish());
    }
    return std::unexpected(std::move(error));
  };

  std::vector<std::uint8_t> buffer_store(buffer_bytes);
  const std::span<std::uint8_t> buffer(buffer_store);
  FrameCursor cursor(source, h, buffer);
  const PartChannels ch = part_channels(h);

  auto segments = merged_lap_segments(cursor, h, ch);
  if (!segments)
    return fail(segments.error());
  const std::size_t part_threads =
      std::min(parallel ? (options.threads == 0 ? automatic_part_threads() : options.threads) : 1,
               segments->size());
  auto parts = cut_parts(source, h, ch, *segments, part_threads, cursor, buffer, buffer_bytes,
                         options.digests);
  if (!parts)
    return fail(parts.error());

  records::IbtSplit split;
  split.parts = std::move(*parts);
  if (digest) {
    GL_TRY_RETURN(md5, digest->finish());
    split.source_md5 = std::move(*md5);
  }

  GL_TRY_RETURN(best_r, best_lap_of_last_frame(source, h));
  const BestLap& best = *best_r;
  if (best.lap && best.time)
    mark_best_lap(split.parts, stream_value_to_i32(*best.lap), *best.time);

  GL_TRY_RETURN(meta, stream_file_meta(source, h, buffer));
  split.file_meta = std::move(*meta);
  if (best.lap)
    split.file_meta.lap_best_lap = stream_value_to_i32(*best.lap);
  if (best.time)
    split.file_meta.lap_best_lap_time = *best.time;

  split.source_file = std::move(source_file);
  split.split_at = platform::rfc3339_local(std::chrono::system_clock::now());
  split.source_frame_count = h.frameCount;
  split.tick_rate = h.tickRate;
  return split;
}

std::expected<std::optional<records::SplitLapResult>, std::string>
cut_lap(const ByteSource& source, std::int32_t lap, const ScanOptions& options) {
  GL_TRY_RETURN(header_r, read_ibt_header_streaming(source));
  const IbtStreamHeader& h = *header_r;
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(options.buffer_bytes, 16));
  FrameCursor cursor(source, h, buffer);
  GL_TRY_RETURN(segments, merged_lap_segments(cursor, h, part_channels(h)));
  const auto seg = std::find_if(segments->begin(), segments->end(),
                                [&](const LapSegment& s) { return s.lap == lap; });
  if (seg == segments->end())
    return std::nullopt;
  records::LapPart part;
  part.source_lap = seg->lap;
  part.frame_start = seg->start;
  part.frame_end = seg->end;
  part.frame_count = seg->end - seg->start;
  GL_TRY_RETURN(bytes, extract_part(source, part));
  std::string md5 = platform::md5_hex(*bytes);
  return records::SplitLapResult{std::move(*bytes), std::move(md5)};
}

std::expected<std::optional<records::SplitLapResult>, std::string>
cut_lap(const std::filesystem::path& path, std::int32_t lap, const ScanOptions& options) {
  GL_TRY_RETURN(file, platform::ReadFile::open(path));
  return cut_lap(FileByteSource(*file), lap, options);
}

} // namespace gridlune::format_ibt

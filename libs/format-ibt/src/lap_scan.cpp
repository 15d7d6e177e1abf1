#include "format_ibt/lap_scan.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stop_token>
#include <thread>

#include "format_ibt/ibt_file.hpp"
#include "format_ibt/part_cutter.hpp"
#include "format_ibt/session_info.hpp"
#include "format_ibt/stream_reader.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/platform/local_time.hpp"
#include "gridlune/platform/md5.hpp"
#include "gridlune/platform/path_text.hpp"
#include "gridlune/platform/thread.hpp"
#include "gridlune/support/checked.hpp"
#include "gridlune/support/text.hpp"
#include "part_layout.hpp"
#include "session_info_internal.hpp"

namespace gridlune::format_ibt {

namespace {

// Lap-time window after a lap, in frames.
constexpr std::uint64_t kLapTimeWindow = 180;

// One value patched into a frame that is not held whole in memory.
struct Patch {
  std::int64_t offset = 0;
  std::uint8_t bytes[8] = {};
  std::int64_t width = 0;
};

// Walks the frames [first, first + count) of a source in order through one bounded buffer.
// Frames that fit the buffer are read several at a time and worked on in memory; a frame larger
// than the buffer is never held whole: its channel values are read one by one, rewrites are kept
// as patches, and its bytes are streamed in pieces with the patches laid over them. Both ways give
// the same values and the same digests.
class FrameCursor {
public:
  FrameCursor(const ByteSource& source, const IbtStreamHeader& header,
              std::span<std::uint8_t> buffer)
      : source_(source), header_(header), buffer_(buffer),
        buf_len_(static_cast<std::uint64_t>(header.bufLen)) {
    whole_ = buf_len_ <= buffer_.size();
    per_read_ = whole_ ? buffer_.size() / buf_len_ : 0;
  }

  void reset(std::uint64_t first, std::uint64_t count) {
    first_ = first;
    count_ = count;
    consumed_ = 0;
    loaded_begin_ = loaded_end_ = 0;
    patches_.clear();
  }

  // The frame that next() reads next (where a failed next() stopped).
  std::uint64_t position() const { return first_ + consumed_; }

  std::expected<bool, std::string> next() {
    if (consumed_ == count_)
      return false;
    const std::uint64_t frame = first_ + consumed_;
    if (whole_) {
      if (consumed_ == loaded_end_) {
        const std::uint64_t n = std::min<std::uint64_t>(per_read_, count_ - consumed_);
        auto off = detail::frame_offset(header_, frame);
        if (!off)
          return std::unexpected(off.error());
        auto r = source_.read_exact_at(*off, buffer_.first(static_cast<std::size_t>(n * buf_len_)));
        if (!r)
          return std::unexpected(r.error());
        loaded_begin_ = consumed_;
        loaded_end_ = consumed_ + n;
      }
      current_ = buffer_.subspan(static_cast<std::size_t>((consumed_ - loaded_begin_) * buf_len_),
                                 static_cast<std::size_t>(buf_len_));
    } else {
      auto off = detail::frame_offset(header_, frame);
      if (!off)
        return std::unexpected(off.error());
      frame_pos_ = *off;
      patches_.clear();
    }
    ++consumed_;
    return true;
  }

  // read_typed_value of the current frame (with earlier rewrites applied).
  std::expected<double, std::string> value(const StreamChannel& ch) {
    if (whole_)
      return read_typed_value(current_, ch.offset, ch.type);
    std::uint8_t small[8] = {};
    auto width = load_small(ch, small);
    if (!width)
      return std::unexpected(width.error());
    if (*width == 0)
      return 0.0;
    return read_typed_value(std::span(small, static_cast<std::size_t>(*width)), 0, ch.type);
  }

  // subtract_offset on the current frame.
  std::expected<void, std::string> rewrite(const StreamChannel& ch, double amount) {
    if (whole_) {
      subtract_offset(current_, ch.offset, ch.type, amount);
      return {};
    }
    Patch p;
    auto width = load_small(ch, p.bytes);
    if (!width)
      return std::unexpected(width.error());
    if (*width == 0)
      return {};
    subtract_offset(std::span(p.bytes, static_cast<std::size_t>(*width)), 0, ch.type, amount);
    p.offset = ch.offset;
    p.width = *width;
    patches_.push_back(p);
    return {};
  }

  // Adds the current frame's bytes (rewrites included) to `md5`.
  std::expected<void, std::string> feed(platform::Md5& md5) {
    if (whole_) {
      md5.update(std::span<const std::uint8_t>(current_));
      return {};
    }
    std::uint64_t pos = 0;
    return detail::stream_bytes(source_, frame_pos_, buf_len_, buffer_,
                                [&](std::span<std::uint8_t> piece) {
                                  overlay(piece, pos);
                                  pos += piece.size();
                                  md5.update(std::span<const std::uint8_t>(piece));
                                });
  }

private:
  // Reads the bytes of a channel value of the current (large) frame into `out`, with patches
  // laid over them. Returns the width read, 0 when the value is not inside the frame.
  std::expected<std::int64_t, std::string> load_small(const StreamChannel& ch, std::uint8_t* out) {
    if (!ibt_type_known(ch.type) || ch.offset < 0)
      return 0;
    const std::int64_t width = ibt_type_width(ch.type);
    if (static_cast<std::uint64_t>(ch.offset) > buf_len_ - static_cast<std::uint64_t>(width))
      return 0;
    const std::uint64_t at = frame_pos_ + static_cast<std::uint64_t>(ch.offset); // inside the frame
    auto r = source_.read_exact_at(at, std::span(out, static_cast<std::size_t>(width)));
    if (!r)
      return std::unexpected(r.error());
    overlay(std::span(out, static_cast<std::size_t>(width)), static_cast<std::uint64_t>(ch.offset));
    return width;
  }

  // Lays the patches over `piece`, which holds the frame's bytes from `pos` on.
  void overlay(std::span<std::uint8_t> piece, std::uint64_t pos) const {
    for (const Patch& p : patches_) {
      const std::uint64_t lo = std::max<std::uint64_t>(pos, static_cast<std::uint64_t>(p.offset));
      const std::uint64_t hi = std::min<std::uint64_t>(
          pos + piece.size(), static_cast<std::uint64_t>(p.offset + p.width));
      for (std::uint64_t i = lo; i < hi; ++i) {
        piece[static_cast<std::size_t>(i - pos)] =
            p.bytes[i - static_cast<std::uint64_t>(p.offset)];
      }
    }
  }

  const ByteSource& source_;
  const IbtStreamHeader& header_;
  std::span<std::uint8_t> buffer_;
  std::uint64_t buf_len_;
  bool whole_ = true;
  std::uint64_t per_read_ = 0;
  std::uint64_t first_ = 0, count_ = 0, consumed_ = 0;
  std::uint64_t loaded_begin_ = 0, loaded_end_ = 0;
  std::span<std::uint8_t> current_;
  std::uint64_t frame_pos_ = 0;
  std::vector<Patch> patches_;
};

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

std::string text_value(std::string_view line) {
  return std::string(line_value(line).value_or(""));
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

} // namespace

double lap_time_from_window(std::span<const std::optional<double>> window, double fallback) {
  const double base = (!window.empty() && window[0]) ? *window[0] : 0.0;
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

namespace {

// The session-info lines the scan reads, fed one line at a time (ISO-8859-1 bytes, without the
// line feed), so that the text never has to be held whole.
class FileMetaReader {
public:
  void line(std::string_view latin1) {
    const std::string utf8 = support::latin1_to_utf8(latin1);
    std::string_view line = utf8;
    while (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    line = detail::trim_session_space(line);
    if (line.empty())
      return;

    if (starts_with(line, "WeekendInfo:")) {
      section = Section::kWeekend;
      return;
    }
    if (starts_with(line, "SessionInfo:")) {
      section = Section::kSession;
      return;
    }
    if (starts_with(line, "DriverInfo:")) {
      section = Section::kDriver;
      entry_open = false;
      return;
    }
    if (starts_with(line, "SplitTimeInfo:") || starts_with(line, "CarSetup:")) {
      section = Section::kIgnored;
      return;
    }

    switch (section) {
    case Section::kWeekend:
      if (starts_with(line, "TrackDisplayName:"))
        meta.track_name = text_value(line);
      if (starts_with(line, "TrackName:"))
        meta.track_short_name = text_value(line);
      if (starts_with(line, "TrackConfigName:"))
        meta.track_config = text_value(line);
      if (starts_with(line, "EventType:"))
        meta.event_type = text_value(line);
      if (starts_with(line, "TrackID:"))
        meta.track_id = line_value_i32(line);
      if (starts_with(line, "SeriesID:"))
        meta.series_id = line_value_i32(line);
      if (starts_with(line, "SeasonID:"))
        meta.season_id = line_value_i32(line);
      if (starts_with(line, "LeagueID:"))
        meta.league_id = line_value_i32(line);
      if (starts_with(line, "RaceWeek:"))
        meta.race_week = line_value_i32(line);
      if (starts_with(line, "SessionID:"))
        meta.session_id = line_value_i64(line);
      if (starts_with(line, "SubSessionID:"))
        meta.subsession_id = line_value_i64(line);
      break;
    case Section::kSession:
      if (starts_with(line, "CurrentSessionNum:"))
        current_session = line_value_i32(line);
      if (starts_with(line, "- SessionNum:"))
        sessions.push_back({line_value_i32(line), {}});
      if (starts_with(line, "SessionName:") && !sessions.empty()) {
        sessions.back().name = text_value(line);
      }
      break;
    case Section::kDriver:
      if (starts_with(line, "DriverCarIdx:"))
        driver_car_idx = line_value_i32(line);
      if (starts_with(line, "-") || starts_with(line, "Drivers:"))
        entry_open = false;
      if (starts_with(line, "- CarIdx:")) {
        drivers.push_back({});
        drivers.back().car_idx = line_value_i32(line);
        entry_open = true;
      }
      if (entry_open) {
        Driver& d = drivers.back();
        if (starts_with(line, "UserName:"))
          d.user_name = text_value(line);
        if (starts_with(line, "CarNumber:"))
          d.car_number = text_value(line);
        if (starts_with(line, "CarPath:"))
          d.car_path = text_value(line);
        if (starts_with(line, "CarScreenName:"))
          d.car_screen_name = text_value(line);
        if (starts_with(line, "UserID:"))
          d.user_id = line_value_i32(line);
        if (starts_with(line, "CarID:"))
          d.car_id = line_value_i32(line);
        if (starts_with(line, "CarClassID:"))
          d.car_class_id = line_value_i32(line);
      }
      break;
    case Section::kNone:
    case Section::kIgnored:
      break;
    }
  }

  records::IbtFileMeta finish() {
    if (!sessions.empty()) {
      meta.session_name = sessions.back().name;
      if (current_session >= 0) {
        for (const auto& s : sessions) {
          if (s.num == current_session) {
            if (!s.name.empty())
              meta.session_name = s.name;
            break;
          }
        }
      }
    }
    if (!drivers.empty()) {
      const Driver* player = &drivers.front();
      if (driver_car_idx != -1) {
        for (const auto& d : drivers) {
          if (d.car_idx == driver_car_idx) {
            player = &d;
            break;
          }
        }
      }
      meta.car_screen_name = player->car_screen_name;
      meta.car_path = player->car_path;
      meta.car_id = player->car_id;
      meta.car_class_id = player->car_class_id;
      meta.driver_name = player->user_name;
      meta.driver_user_id = player->user_id;
      meta.car_number = player->car_number;
    }
    return meta;
  }

private:
  enum class Section { kNone, kWeekend, kSession, kDriver, kIgnored };
  struct Session {
    std::int32_t num = 0;
    std::string name;
  };
  struct Driver {
    std::int32_t car_idx = 0;
    std::string user_name, car_number, car_path, car_screen_name;
    std::int32_t user_id = 0, car_id = 0, car_class_id = 0;
  };
  records::IbtFileMeta meta;
  Section section = Section::kNone;
  std::int32_t current_session = -1;
  std::int32_t driver_car_idx = -1;
  std::vector<Session> sessions;
  std::vector<Driver> drivers;
  bool entry_open = false;
};

// Splits streamed session-info bytes into lines for a FileMetaReader. A line longer than
// kMaxLine keeps only its first kMaxLine bytes (no key the scan reads comes near that), so a
// hostile text without line feeds costs no more memory than that.
class LineSplitter {
public:
  static constexpr std::size_t kMaxLine = std::size_t{1} << 16;
  explicit LineSplitter(FileMetaReader& reader) : reader_(reader) {}
  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t nl = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, nl);
      if (pending_.size() < kMaxLine) {
        pending_.append(piece.substr(0, kMaxLine - pending_.size()));
      }
      if (nl == std::string_view::npos)
        return;
      reader_.line(pending_);
      pending_.clear();
      bytes.remove_prefix(nl + 1);
    }
  }
  void finish() { reader_.line(pending_); }

private:
  FileMetaReader& reader_;
  std::string pending_;
};

} // namespace

records::IbtFileMeta file_meta_from_session_info(std::string_view session_info) {
  FileMetaReader reader;
  LineSplitter lines(reader);
  lines.feed(session_info);
  lines.finish();
  return reader.finish();
}

namespace {

// The local zone's offset from UTC at `t` (0 when the system cannot tell).
std::int32_t local_utc_offset(std::int64_t unix_seconds) {
  const auto zoned = platform::local_time_at(unix_seconds);
  return zoned ? zoned->utc_offset_seconds : 0;
}

} // namespace

std::string rfc3339_with_offset(std::chrono::system_clock::time_point when,
                                std::int32_t utc_offset_seconds) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  secs += utc_offset_seconds;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date (proleptic Gregorian) from days since 1970-01-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);

  char out[64];
  int n = std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(y), m, d, static_cast<long long>(rem / 3600),
                        static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  std::string s(out, static_cast<std::size_t>(n));
  if (frac != 0) {
    if (frac % 1'000'000 == 0) {
      n = std::snprintf(out, sizeof out, ".%03lld", static_cast<long long>(frac / 1'000'000));
    } else if (frac % 1000 == 0) {
      n = std::snprintf(out, sizeof out, ".%06lld", static_cast<long long>(frac / 1000));
    } else {
      n = std::snprintf(out, sizeof out, ".%09lld", static_cast<long long>(frac));
    }
    s.append(out, static_cast<std::size_t>(n));
  }
  const std::int32_t off = utc_offset_seconds;
  const std::int32_t a = off < 0 ? -off : off;
  n = std::snprintf(out, sizeof out, "%c%02d:%02d", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  s.append(out, static_cast<std::size_t>(n));
  return s;
}

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
  return rfc3339_with_offset(
      when, local_utc_offset(static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(when))));
}

std::expected<records::IbtSplit, std::string> scan_laps(const std::filesystem::path& path,
                                                        const ScanOptions& options) {
  auto file = platform::ReadFile::open(path);
  if (!file)
    return std::unexpected(file.error());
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
      if (auto r = source.read_exact_at(offset, piece); !r)
        return std::unexpected(r.error());
      md5.update(std::span<const std::uint8_t>(piece));
      offset += n; // cannot overflow: the read of [offset, offset + n) succeeded
      length -= n;
    }
    return {};
  };
  auto frames_end = detail::frame_offset(h, h.frameCount);
  if (!frames_end)
    return std::unexpected(frames_end.error());
  if (auto r = hash(0, *frames_end); !r)
    return std::unexpected(r.error());
  auto size_now = source.size();
  if (!size_now)
    return std::unexpected(size_now.error());
  if (*size_now > *frames_end) {
    if (auto r = hash(*frames_end, *size_now - *frames_end); !r)
      return std::unexpected(r.error());
  }
  return platform::to_hex(md5.finish());
}

// The lap segments of the whole file, from the Lap value of every frame.
std::expected<std::vector<LapSegment>, std::string>
lap_segments(FrameCursor& cursor, const IbtStreamHeader& h, const StreamChannel& lap_ch) {
  std::vector<LapSegment> segments;
  cursor.reset(0, h.frameCount);
  for (std::uint64_t f = 0;; ++f) {
    auto more = cursor.next();
    if (!more)
      return std::unexpected(more.error());
    if (!*more)
      break;
    auto v = cursor.value(lap_ch);
    if (!v)
      return std::unexpected(v.error());
    push_lap_segment(segments, stream_value_to_i32(*v), f);
  }
  return segments;
}

// Part k of the file, made of segment `seg`: its flags, fuel, lap time and the MD5 of the part
// the cutter makes of it (partIndex k + 1; isBestLap is decided later).
std::expected<records::LapPart, std::string>
scan_part(const ByteSource& source, const IbtStreamHeader& h, const PartChannels& ch,
          const LapSegment& seg, std::size_t k, FrameCursor& cursor,
          std::span<std::uint8_t> buffer) {
  const std::uint64_t count = seg.end - seg.start;
  platform::Md5 part_md5;
  auto head = detail::stream_part_header(
      source, h, seg.lap, count, buffer,
      [&](std::span<const std::uint8_t> piece) { part_md5.update(piece); });
  if (!head)
    return std::unexpected(head.error());

  double t0 = 0, fuel_start = 0, t_last = 0, fuel_last = 0;
  bool off_track = false, pit = false, pit_out = false;
  cursor.reset(seg.start, count);
  for (bool first = true;; first = false) {
    auto more = cursor.next();
    if (!more)
      return std::unexpected(more.error());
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
      t0 = *t;
      fuel_start = *fuel;
    }
    t_last = *t;
    fuel_last = *fuel;
    if (ch.surface) {
      const std::int32_t s = stream_value_to_i32(*surface);
      if (s == 0)
        off_track = true;
      if (s == 1 || s == 2)
        pit = true;
    }
    if (ch.pit_entry && stream_value_to_i32(*entry) == 1)
      pit = true;
    if (ch.pit_exit && stream_value_to_i32(*exit) == 1)
      pit_out = true;

    if (ch.lap) {
      auto lap_now = cursor.value(*ch.lap);
      if (!lap_now)
        return std::unexpected(lap_now.error());
      if (auto r = cursor.rewrite(*ch.lap, *lap_now); !r)
        return std::unexpected(r.error());
    }
    if (ch.time) {
      if (auto r = cursor.rewrite(*ch.time, t0); !r)
        return std::unexpected(r.error());
    }
    if (auto r = cursor.feed(part_md5); !r)
      return std::unexpected(r.error());
  }

  records::LapPart part;
  part.source_lap = seg.lap;
  part.frame_start = seg.start;
  part.frame_end = seg.end;
  part.frame_count = count;
  part.fuel_start = ch.fuel ? fuel_start : 0.0;
  part.fuel_consumed = ch.fuel ? fuel_start - fuel_last : 0.0;
  part.has_fuel = ch.fuel != nullptr;
  if (k == 0)
    part.flags.push_back(records::LapFlag::OutLap);
  if (off_track)
    part.flags.push_back(records::LapFlag::OffTrack);
  if (pit)
    part.flags.push_back(records::LapFlag::PitIn);
  if (pit_out)
    part.flags.push_back(records::LapFlag::PitOut);
  part.md5 = platform::to_hex(part_md5.finish());
  part.part_index = k + 1;
  part.is_best_lap = 0;

  double fallback = 0;
  if (ch.time) {
    fallback = t_last - t0 > 0 ? t_last - t0 : 0.0;
  } else {
    const auto rate = static_cast<double>(effective_tick_rate(h.tickRate));
    fallback = static_cast<double>(count) / rate;
  }
  part.lap_time_secs = fallback;
  const std::uint64_t w =
      std::min(support::checked_add(seg.end, kLapTimeWindow).value_or(h.frameCount), h.frameCount);
  if (k > 0 && !h.channels.empty() && ch.last_lap && w > seg.end) {
    std::vector<std::optional<double>> window;
    window.reserve(static_cast<std::size_t>(w - seg.end));
    cursor.reset(seg.end, w - seg.end);
    for (;;) {
      auto more = cursor.next();
      if (!more) {
        // A failed block read: fall back to single frames, skipping the unreadable ones.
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
    part.lap_time_secs = lap_time_from_window(window, fallback);
  }
  return part;
}

// Below this many frame bytes a scan runs on the calling thread alone: starting threads would
// cost more than they save.
constexpr std::uint64_t kParallelFrameBytes = std::uint64_t{8} << 20;

// Threads that cut parts when the caller leaves the choice to the scan: one besides the source
// digest's on two cores, at most four, so that scans of several files at once (the picker's
// collect workers) do not crowd each other out.
std::size_t automatic_part_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}

} // namespace

std::expected<records::IbtSplit, std::string>
scan_laps(const ByteSource& source, std::string source_file, const ScanOptions& options) {
  auto header_r = read_ibt_header_streaming(source);
  if (!header_r)
    return std::unexpected(header_r.error());
  const IbtStreamHeader& h = *header_r;
  const std::size_t buffer_bytes = std::max<std::size_t>(options.buffer_bytes, 16);

  // The frames are read twice: once for the lap values, once per part for its digest. The
  // file's own digest needs every byte once more; on a file of some size it is computed on a
  // thread of its own beside both passes, so that the scan takes about as long as that digest.
  const std::uint64_t frame_bytes =
      support::checked_mul<std::uint64_t>(h.frameCount, static_cast<std::uint64_t>(h.bufLen))
          .value_or(std::numeric_limits<std::uint64_t>::max());
  const bool parallel = options.threads != 1 && frame_bytes >= kParallelFrameBytes;
  // Stays so when the digest's thread ends without an answer (the failure is reported then).
  std::expected<std::string, std::string> source_md5 =
      std::unexpected(std::string("ibt 文件摘要中断"));
  std::vector<std::uint8_t> digest_buffer(buffer_bytes);
  const auto run_digest = [&](const std::stop_token& stop) {
    source_md5 = digest_source(source, h, digest_buffer, stop);
  };
  std::optional<std::jthread> digest_thread;
  if (parallel) {
    if (auto t = platform::spawn_jthread("ibt-digest", run_digest))
      digest_thread = std::move(*t);
  }
  // The digest's outcome: computed here when no thread did it. Its failure comes first, as the
  // file's digest is the scan's first pass over the bytes.
  const auto finish_digest = [&]() -> std::expected<std::string, std::string> {
    if (digest_thread) {
      digest_thread->join();
      digest_thread.reset();
    } else {
      run_digest(std::stop_token());
    }
    return source_md5;
  };
  // Any failure below first lets the digest finish (or fail first) so that its error wins.
  const auto fail = [&](std::string error) -> std::expected<records::IbtSplit, std::string> {
    auto digest = finish_digest();
    if (!digest)
      return std::unexpected(digest.error());
    return std::unexpected(std::move(error));
  };

  std::vector<std::uint8_t> buffer_store(buffer_bytes);
  const std::span<std::uint8_t> buffer(buffer_store);
  FrameCursor cursor(source, h, buffer);

  PartChannels ch;
  ch.lap = find_channel(h, "Lap");
  ch.time = find_channel(h, "SessionTime");
  ch.fuel = find_channel(h, "FuelLevel");
  ch.surface = find_channel(h, "PlayerTrackSurface");
  ch.pit_entry = find_channel(h, "PitEntry");
  ch.pit_exit = find_channel(h, "PitExit");
  ch.last_lap = find_channel(h, "LapLastLapTime");

  std::vector<LapSegment> segments;
  if (ch.lap) {
    auto found = lap_segments(cursor, h, *ch.lap);
    if (!found)
      return fail(found.error());
    segments = std::move(*found);
  }
  std::vector<LapSegment> merged = merge_short_segments(segments, min_segment_len(h.tickRate));
  if (merged.empty())
    merged.push_back({0, h.frameCount, -1});

  // Part pass: parts are independent, so several threads take them in turn; the first failing
  // part (in part order) decides the error, as it would one part after another.
  std::vector<std::optional<std::expected<records::LapPart, std::string>>> parts(merged.size());
  std::atomic<std::size_t> next_part{0};
  const auto cut_parts = [&](FrameCursor& c, std::span<std::uint8_t> buf) {
    for (;;) {
      const std::size_t k = next_part.fetch_add(1);
      if (k >= merged.size())
        return;
      parts[k] = scan_part(source, h, ch, merged[k], k, c, buf);
      if (!*parts[k]) {
        next_part = merged.size(); // later parts cannot change the outcome
        return;
      }
    }
  };
  const std::size_t part_threads =
      std::min(parallel ? (options.threads == 0 ? automatic_part_threads() : options.threads) : 1,
               merged.size());
  {
    struct Worker {
      std::vector<std::uint8_t> buffer;
      std::optional<FrameCursor> cursor;
      std::jthread thread;
    };
    std::vector<Worker> helpers(part_threads - 1);
    for (auto& w : helpers) {
      w.buffer.resize(buffer_bytes);
      w.cursor.emplace(source, h, std::span<std::uint8_t>(w.buffer));
      auto t = platform::spawn_jthread("ibt-parts", [&cut_parts, &w](const std::stop_token&) {
        cut_parts(*w.cursor, w.buffer);
      });
      if (!t)
        break; // the threads that did start and this one do the work
      w.thread = std::move(*t);
    }
    cut_parts(cursor, buffer);
  } // joins the helpers

  records::IbtSplit split;
  split.parts.reserve(merged.size());
  for (auto& p : parts) {
    // Parts are taken in order and none after a failure, so a part missing before any failure
    // means a thread ended without finishing it (the failure was reported as it ended).
    if (!p)
      return fail("ibt 分段扫描中断");
    if (!*p)
      return fail(p->error());
    split.parts.push_back(std::move(**p));
  }
  auto digest = finish_digest();
  if (!digest)
    return std::unexpected(digest.error());
  split.source_md5 = std::move(*digest);

  // Best lap and the last frame's values.
  const StreamChannel* best_lap_ch = find_channel(h, "LapBestLap");
  const StreamChannel* best_time_ch = find_channel(h, "LapBestLapTime");
  std::optional<double> best_lap_v, best_time_v;
  if (best_lap_ch) {
    auto v = value_at_last_frame(source, h, best_lap_ch->offset, best_lap_ch->type);
    if (!v)
      return std::unexpected(v.error());
    best_lap_v = *v;
  }
  if (best_time_ch) {
    auto v = value_at_last_frame(source, h, best_time_ch->offset, best_time_ch->type);
    if (!v)
      return std::unexpected(v.error());
    best_time_v = *v;
  }
  if (best_lap_v && best_time_v) {
    mark_best_lap(split.parts, stream_value_to_i32(*best_lap_v), *best_time_v);
  }

  // File metadata from the session info, streamed line by line.
  if (h.sessionInfoLen > 0) {
    FileMetaReader reader;
    LineSplitter lines(reader);
    if (auto r =
            detail::stream_bytes(source, h.sessionInfoOffset, h.sessionInfoLen, buffer,
                                 [&](std::span<std::uint8_t> piece) {
                                   lines.feed(std::string_view(
                                       reinterpret_cast<const char*>(piece.data()), piece.size()));
                                 });
        !r) {
      return std::unexpected(r.error());
    }
    lines.finish();
    split.file_meta = reader.finish();
  }
  if (best_lap_v)
    split.file_meta.lap_best_lap = stream_value_to_i32(*best_lap_v);
  if (best_time_v)
    split.file_meta.lap_best_lap_time = *best_time_v;

  split.source_file = std::move(source_file);
  split.split_at = rfc3339_local(std::chrono::system_clock::now());
  split.source_frame_count = h.frameCount;
  split.tick_rate = h.tickRate;
  return split;
}

} // namespace gridlune::format_ibt

/*
 * Assembles a telemetry recording byte by byte, either in memory with build() or streamed to disk
 * with write_to(). The setters only store values; offsets, frame length and block positions are
 * derived from them on each request, so they may be called in nearly any order, though the order
 * of channel() calls fixes channel indexes. Both outputs start from head_bytes(), then give the
 * frame callback one FrameWriter per frame, which turns names or indexes into positions in that
 * frame. Byte overrides go in last, at file offsets, so they replace whatever was generated.
 * session_info_yaml() produces text that can be handed to session_info().
 */
#include "gridlune/testkit/ibt_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "telemetry_layout/header.hpp"

namespace gridlune::testkit {

namespace {

// Copies bytes instead of casting the pointer because p may be unaligned: a four-byte channel can
// start at offset 1 after a one-byte one. The caller checks that sizeof(T) bytes fit.
template <class T> void put_le(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v); // the build hosts are little-endian
}

// Converting NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled before the cast. For a uint8_t, 300 gives 255, -5 gives 0 and 2.9 gives 2.
template <class Int> Int saturate(double v) {
  if (std::isnan(v))
    return 0;
  if (v <= static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(v);
}

// UTF-8 to ISO-8859-1 (characters above U+00FF become '?'); other bytes are kept.
std::string to_latin1(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Lead bytes C2 and C3 cover U+0080 to U+00FF. For C3 A9 the result is (3 << 6) | 0x29 = 0xE9.
    // The second byte must be a continuation byte, otherwise the lead byte is kept alone.
    if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      out += static_cast<char>(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
      ++i;
    } else if (c >= 0xC4 && c < 0xF5) {
      out += '?';
      // Skips the continuation bytes so that one character yields one '?': E2 82 AC becomes a
      // single mark, not three.
      while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80)
        ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

} // namespace

// ---- FrameWriter ----

void FrameWriter::put(std::size_t index, std::int32_t element, double value,
                      const std::uint32_t* bits) {
  if (index >= channels_->size())
    return;
  const ChannelSpec& c = (*channels_)[index];
  const std::int64_t width = type_width(c.type);
  const std::int64_t pos = std::int64_t{(*offsets_)[index]} + element * width;
  // A value that would not fit whole is dropped: four bytes at position 10 of a 12-byte record are
  // not written at all. The sums are 64-bit, so a large element cannot wrap back into range.
  if (element < 0 || pos < 0 || pos + width > static_cast<std::int64_t>(record_.size()))
    return;
  std::uint8_t* p = record_.data() + pos;
  switch (c.type) {
  case kChar:
  case kBool:
    *p = saturate<std::uint8_t>(value);
    break;
  case kDouble:
    put_le(p, value);
    break;
  case kFloat:
    put_le(p, static_cast<float>(value));
    break;
  default:
    // Integer-like types share this branch. A raw pattern is stored unchanged, while a number is
    // clamped to the signed range, so 4294967295 passed as a value becomes 2147483647; use
    // set_bits() when bit 31 matters. The other types ignore the pattern and store value.
    if (bits != nullptr) {
      put_le(p, *bits);
    } else {
      put_le(p, saturate<std::int32_t>(value));
    }
    break;
  }
}

// An unknown name is ignored, so one callback can serve builders with different channel sets.
// Where two channels share a name, the map holds the later one; set_at() reaches the earlier.
FrameWriter& FrameWriter::set(std::string_view name, double value, std::int32_t element) {
  const auto it = by_name_->find(name);
  if (it != by_name_->end())
    put(it->second, element, value, nullptr);
  return *this;
}

FrameWriter& FrameWriter::set_at(std::size_t index, double value, std::int32_t element) {
  put(index, element, value, nullptr);
  return *this;
}

FrameWriter& FrameWriter::set_bits(std::string_view name, std::uint32_t bits,
                                   std::int32_t element) {
  // The value passed along is 0, which is what a char, bool, float or double channel receives
  // here, since put() uses the pattern just for the remaining types.
  const auto it = by_name_->find(name);
  if (it != by_name_->end())
    put(it->second, element, 0, &bits);
  return *this;
}

// ---- IbtBuilder ----

IbtBuilder& IbtBuilder::tick_rate(std::int32_t rate) {
  tick_rate_ = rate;
  return *this;
}
// The position in the list is the index that set_at() and channel_offset() take, and also the
// order of the channel table.
IbtBuilder& IbtBuilder::channel(ChannelSpec spec) {
  channels_.push_back(std::move(spec));
  return *this;
}
IbtBuilder& IbtBuilder::channel(std::string name, std::int32_t type, std::int32_t count,
                                std::string unit, std::string desc) {
  // No offset is given, so offsets() places the channel behind those added before it.
  return channel(ChannelSpec{std::move(name), type, count, std::move(unit), std::move(desc), {}});
}
IbtBuilder& IbtBuilder::session_info(std::string text) {
  session_info_ = std::move(text);
  return *this;
}
// The callback gets frame indexes from 0 upwards. An empty callback is allowed and leaves the
// frames zeroed.
IbtBuilder& IbtBuilder::frames(std::uint64_t count, FrameFn fn) {
  frame_count_ = count;
  frame_fn_ = std::move(fn);
  return *this;
}
// Replaces the length derived from the channels. If it is shorter than they need, put() drops the
// values past its end. A negative length is written to the header as given, but the frame block
// then counts as empty.
IbtBuilder& IbtBuilder::buf_len(std::int32_t len) {
  buf_len_ = len;
  return *this;
}
// Changes the number stored in the disk header; the count of frames written stays the one given to
// frames().
IbtBuilder& IbtBuilder::record_count(std::int32_t count) {
  record_count_ = count;
  return *this;
}
IbtBuilder& IbtBuilder::lap_count(std::int32_t laps) {
  lap_count_ = laps;
  return *this;
}
IbtBuilder& IbtBuilder::placement(SessionInfoPlacement p) {
  placement_ = p;
  return *this;
}
// The gap is zero-filled and sits directly behind the channel table, so it shifts both the frames
// and the session text.
IbtBuilder& IbtBuilder::gap_after_var_headers(std::uint32_t bytes) {
  gap_ = bytes;
  return *this;
}
IbtBuilder& IbtBuilder::override_i32(std::uint64_t offset, std::int32_t value) {
  std::vector<std::uint8_t> b(4);
  put_le(b.data(), value);
  return override_bytes(offset, std::move(b));
}
// Patches are applied in the order added, so a later one wins where two overlap. They never
// lengthen the output: bytes beyond its end are dropped.
IbtBuilder& IbtBuilder::override_bytes(std::uint64_t offset, std::vector<std::uint8_t> bytes) {
  overrides_.emplace_back(offset, std::move(bytes));
  return *this;
}

// Packs channels without alignment padding: a double, a bool and a float land at 0, 8 and 9. A
// count below 1 still reserves one element.
std::vector<std::int32_t> IbtBuilder::offsets() const {
  std::vector<std::int32_t> out;
  std::int32_t next = 0;
  for (const auto& c : channels_) {
    const std::int32_t off = c.offset.value_or(next);
    out.push_back(off);
    const std::int64_t end =
        std::int64_t{off} + std::int64_t{type_width(c.type)} * std::max<std::int32_t>(c.count, 1);
    // Taking the maximum keeps an explicit offset that points backwards from pulling later
    // channels onto used bytes: after 12 bytes, a float placed at 0 leaves next at 12. An explicit
    // offset further on leaves a hole and packing resumes behind it.
    next = static_cast<std::int32_t>(std::max<std::int64_t>(next, end));
  }
  return out;
}

// An index without a channel throws std::out_of_range.
std::int32_t IbtBuilder::channel_offset(std::size_t index) const {
  return offsets().at(index);
}

std::int32_t IbtBuilder::effective_buf_len() const {
  if (buf_len_)
    return *buf_len_;
  std::int64_t end = 0;
  const auto offs = offsets();
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    // Explicit offsets can put the channel that ends last anywhere in the list, so the largest end
    // counts, not that of the final entry. Without channels the length is 0.
    end = std::max<std::int64_t>(end, std::int64_t{offs[i]} +
                                          std::int64_t{type_width(channels_[i].type)} *
                                              std::max<std::int32_t>(channels_[i].count, 1));
  }
  return static_cast<std::int32_t>(end);
}

std::uint64_t IbtBuilder::session_info_offset() const {
  if (session_info_.empty())
    return 0;
  const std::uint64_t after_vars =
      var_headers_offset() + telemetry_layout::kVarHeaderSize * channels_.size() + gap_;
  if (placement_ == SessionInfoPlacement::BeforeFrames)
    return after_vars;
  // Clamping comes before the cast, since a negative length would turn into a huge unsigned
  // number. With 100 frames of 50 bytes the text starts 5000 bytes behind the gap.
  return after_vars + frame_count_ * static_cast<std::uint64_t>(std::max(0, effective_buf_len()));
}

std::uint64_t IbtBuilder::data_start() const {
  const std::uint64_t after_vars =
      var_headers_offset() + telemetry_layout::kVarHeaderSize * channels_.size() + gap_;
  // Text in front of the frames pushes them back by its length; text behind them leaves their
  // start alone.
  if (placement_ == SessionInfoPlacement::BeforeFrames)
    return after_vars + session_info_.size();
  return after_vars;
}

// Placement does not enter the sum, because moving the text changes the order of blocks but not
// their total.
std::uint64_t IbtBuilder::file_size() const {
  return var_headers_offset() + telemetry_layout::kVarHeaderSize * channels_.size() + gap_ +
         session_info_.size() +
         frame_count_ * static_cast<std::uint64_t>(std::max(0, effective_buf_len()));
}

std::vector<std::uint8_t> IbtBuilder::head_bytes() const {
  namespace tl = telemetry_layout;
  const std::size_t vars_end = tl::kDiskHeaderEnd + tl::kVarHeaderSize * channels_.size();
  // The vector starts zeroed, which also supplies the gap. Its size comes from kDiskHeaderEnd
  // while the table is written at var_headers_offset(), so the two must name the same position.
  std::vector<std::uint8_t> head(vars_end + gap_);
  const std::span<std::uint8_t> h(head);
  tl::Header header;
  header.ver = 2;
  header.status = 1;
  header.tick_rate = tick_rate_;
  header.session_info_len = static_cast<std::int32_t>(session_info_.size());
  header.session_info_offset = static_cast<std::int32_t>(session_info_offset());
  header.num_vars = static_cast<std::int32_t>(channels_.size());
  header.var_header_offset = static_cast<std::int32_t>(var_headers_offset());
  header.num_buf = 1;
  header.buf_len = effective_buf_len();
  // varBuf[0]: tick count of the last frame and the offset of the frame block.
  header.buffers[0] = {static_cast<std::int32_t>(frame_count_),
                       static_cast<std::int32_t>(data_start())};
  tl::encode_header(header, h.first<tl::kHeaderSize>());
  tl::DiskHeader disk;
  disk.session_start_date = 1681113045;
  // Elapsed seconds: 600 frames at 60 per second give 10. A rate of 0 or less yields 0 instead of
  // a division by zero.
  disk.session_end_time = tick_rate_ > 0 ? static_cast<double>(frame_count_) / tick_rate_ : 0.0;
  disk.session_lap_count = lap_count_;
  disk.session_record_count = record_count_.value_or(static_cast<std::int32_t>(frame_count_));
  tl::encode_disk_header(disk, h.subspan(tl::kHeaderSize).first<tl::kDiskHeaderSize>());
  const auto offs = offsets();
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const ChannelSpec& c = channels_[i];
    tl::VarHeader v;
    v.type = c.type;
    v.offset = offs[i];
    v.count = c.count;
    // Converted before being placed in the fixed-size field, so each character takes one byte.
    // Lookups by name still use the unconverted spelling.
    v.name_field = tl::text_field<32>(to_latin1(c.name));
    v.desc_field = tl::text_field<64>(to_latin1(c.desc));
    v.unit_field = tl::text_field<32>(to_latin1(c.unit));
    tl::encode_var_header(
        v, h.subspan(var_headers_offset() + tl::kVarHeaderSize * i).first<tl::kVarHeaderSize>());
  }
  // Appended behind the gap, which is where session_info_offset() points for this placement.
  if (placement_ == SessionInfoPlacement::BeforeFrames) {
    head.insert(head.end(), session_info_.begin(), session_info_.end());
  }
  return head;
}

void IbtBuilder::apply_overrides(std::vector<std::uint8_t>& bytes, std::uint64_t base) const {
  for (const auto& [off, patch] : overrides_) {
    for (std::size_t i = 0; i < patch.size(); ++i) {
      const std::uint64_t at = off + i;
      // base is the file offset of bytes[0], which lets a patch span two chunks. With base 1000, a
      // four-byte patch at 998 puts its last two bytes at indexes 0 and 1 here, and its first two
      // belong to the previous chunk. Testing at >= base first keeps the subtraction from
      // wrapping.
      if (at >= base && at - base < bytes.size())
        bytes[at - base] = patch[i];
    }
  }
}

std::vector<std::uint8_t> IbtBuilder::build() const {
  std::vector<std::uint8_t> out = head_bytes();
  const std::int32_t buf_len = std::max(0, effective_buf_len());
  const auto offs = offsets();
  std::map<std::string, std::size_t, std::less<>> by_name;
  for (std::size_t i = 0; i < channels_.size(); ++i)
    by_name[channels_[i].name] = i;
  const std::size_t frames_at = out.size();
  // New bytes are zero, so a channel the callback leaves unset reads as 0.
  out.resize(frames_at + frame_count_ * static_cast<std::size_t>(buf_len));
  for (std::uint64_t f = 0; f < frame_count_ && frame_fn_; ++f) {
    // The writer views memory inside out, so out must not grow while the loop runs; the trailing
    // session text is appended afterwards.
    FrameWriter w(&channels_, &offs, &by_name,
                  std::span(out).subspan(frames_at + f * static_cast<std::size_t>(buf_len),
                                         static_cast<std::size_t>(buf_len)));
    frame_fn_(f, w);
  }
  if (placement_ == SessionInfoPlacement::AfterFrames) {
    out.insert(out.end(), session_info_.begin(), session_info_.end());
  }
  apply_overrides(out, 0);
  return out;
}

bool IbtBuilder::write_to(const std::filesystem::path& path) const {
  std::ofstream os(path, std::ios::binary | std::ios::trunc);
  if (!os)
    return false;
  std::vector<std::uint8_t> head = head_bytes();
  apply_overrides(head, 0);
  os.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // pos is the file offset of the next chunk. It must advance by exactly what was written, or
  // later overrides land in the wrong place.
  std::uint64_t pos = head.size();
  const std::int32_t buf_len = std::max(0, effective_buf_len());
  const auto offs = offsets();
  std::map<std::string, std::size_t, std::less<>> by_name;
  for (std::size_t i = 0; i < channels_.size(); ++i)
    by_name[channels_[i].name] = i;
  // Frames go out in batches of about 1 MiB.
  const std::uint64_t per_batch =
      buf_len > 0 ? std::max<std::uint64_t>(1, (1u << 20) / static_cast<std::uint64_t>(buf_len))
                  : 1;
  std::vector<std::uint8_t> batch;
  for (std::uint64_t f = 0; f < frame_count_ && buf_len > 0;) {
    // With 1000-byte frames a batch holds 1048576 / 1000 = 1048 of them. A frame above 1 MiB would
    // give 0, which is raised to 1 so that the loop advances.
    const std::uint64_t n = std::min(per_batch, frame_count_ - f);
    // Zeroes the reused buffer each time; otherwise unset channels would show values from the
    // previous batch.
    batch.assign(n * static_cast<std::size_t>(buf_len), 0);
    for (std::uint64_t k = 0; k < n && frame_fn_; ++k) {
      FrameWriter w(&channels_, &offs, &by_name,
                    std::span(batch).subspan(k * static_cast<std::size_t>(buf_len),
                                             static_cast<std::size_t>(buf_len)));
      frame_fn_(f + k, w);
    }
    apply_overrides(batch, pos);
    os.write(reinterpret_cast<const char*>(batch.data()),
             static_cast<std::streamsize>(batch.size()));
    pos += batch.size();
    f += n;
  }
  if (placement_ == SessionInfoPlacement::AfterFrames) {
    std::vector<std::uint8_t> tail(session_info_.begin(), session_info_.end());
    apply_overrides(tail, pos);
    os.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  }
  // A failed write leaves the stream in a failed state, so one check at the end covers them all.
  // Flushing first brings out errors still held back by buffering.
  return static_cast<bool>(os.flush());
}

// ---- session info ----

std::string session_info_yaml(const SessionInfoSpec& s) {
  std::ostringstream o;
  // Field values are inserted as given, without quoting or escaping, so text that needs quotes in
  // YAML must already carry them.
  o << "---\n"
    << "WeekendInfo:\n"
    << " TrackName: " << s.track_name << "\n"
    << " TrackID: " << s.track_id << "\n"
    << " TrackLength: " << s.track_length << "\n"
    << " TrackDisplayName: " << s.track_display_name << "\n"
    << " TrackConfigName: " << s.track_config_name << "\n"
    << " TrackCity: " << s.track_city << "\n"
    << " TrackCountry: " << s.track_country << "\n"
    << " TrackNumTurns: " << s.track_num_turns << "\n"
    << " TrackType: " << s.track_type << "\n"
    << " TrackSurfaceTemp: " << s.track_surface_temp << "\n"
    << " TrackAirTemp: " << s.track_air_temp << "\n"
    << " TrackAirPressure: " << s.track_air_pressure << "\n"
    << " TrackRelativeHumidity: " << s.track_relative_humidity << "\n"
    << " SeriesID: " << s.series_id << "\n"
    << " SeasonID: " << s.season_id << "\n"
    << " SessionID: " << s.session_id << "\n"
    << " SubSessionID: " << s.sub_session_id << "\n"
    << " LeagueID: 0\n"
    << " RaceWeek: 0\n"
    << " EventType: " << s.event_type << "\n"
    << " Category: " << s.category << "\n"
    << " BuildVersion: " << s.build_version << "\n"
    << " TelemetryOptions:\n"
    << "  TelemetryDiskFile: \"\"\n"
    << "\n"
    << "SessionInfo:\n"
    << " CurrentSessionNum: " << s.current_session_num << "\n"
    << " WindDirection: " << s.wind_direction << "\n"
    << " WindSpeed: " << s.wind_speed << "\n"
    << " Sessions:\n";
  for (const auto& ses : s.sessions) {
    o << " - SessionNum: " << ses.num << "\n"
      << "   SessionLaps: unlimited\n"
      << "   SessionTime: unlimited\n"
      << "   SessionType: " << ses.type << "\n"
      << "   SessionName: " << ses.name << "\n"
      << "   ResultsFastestLap:\n"
      << "   - CarIdx: 255\n"
      << "     FastestLap: 0\n";
  }
  o << "\n"
    << "DriverInfo:\n"
    << " DriverCarIdx: " << s.driver_car_idx << "\n"
    << " DriverUserID: " << s.driver_user_id << "\n"
    << " PaceCarIdx: " << s.pace_car_idx << "\n"
    << " Drivers:\n";
  for (const auto& d : s.drivers) {
    // The car number is quoted so that a YAML reader keeps it as text and 007 does not become 7.
    o << " - CarIdx: " << d.car_idx << "\n"
      << "   UserName: " << d.user_name << "\n"
      << "   AbbrevName: " << d.abbrev_name << "\n"
      << "   UserID: " << d.user_id << "\n"
      << "   TeamID: " << d.team_id << "\n"
      << "   TeamName: " << d.team_name << "\n"
      << "   CarNumber: \"" << d.car_number << "\"\n"
      << "   CarPath: " << d.car_path << "\n"
      << "   CarClassID: " << d.car_class_id << "\n"
      << "   CarID: " << d.car_id << "\n"
      << "   CarScreenName: " << d.car_screen_name << "\n"
      << "   CarClassShortName: " << d.car_class_short_name << "\n";
  }
  o << "\n"
    << "SplitTimeInfo:\n"
    << " Sectors:\n";
  for (std::size_t i = 0; i < s.sector_starts.size(); ++i) {
    char pct[32];
    // Fixed notation gives each start six decimals: 0 is written as 0.000000, where the stream
    // would print a bare 0. Sector numbers follow list order from 0.
    std::snprintf(pct, sizeof pct, "%.6f", s.sector_starts[i]);
    o << " - SectorNum: " << i << "\n"
      << "   SectorStartPct: " << pct << "\n";
  }
  o << "\n";
  if (!s.car_setup.empty()) {
    o << "CarSetup:\n";
    // Setup lines are copied verbatim, so they must bring their own indentation below the CarSetup
    // key.
    for (const auto& line : s.car_setup)
      o << line << "\n";
    o << "\n";
  }
  o << "...\n";
  return o.str();
}

} // namespace gridlune::testkit

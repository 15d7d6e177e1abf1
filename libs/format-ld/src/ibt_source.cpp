#include "format_ld/ibt_source.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "format_ibt/units.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/platform/thread.hpp"
#include "gridlune/support/byte_order.hpp"
#include "gridlune/support/propagate.hpp"

namespace gridlune::format_ld {
namespace {

// Element `element` of a variable in one frame record, widened to f64; 0 when unreadable.
double read_element(const format_ibt::IbtFile& file, const format_ibt::IbtVar& var,
                    const std::uint8_t* record, std::uint32_t element) {
  if (!format_ibt::ibt_type_known(var.type) || element >= static_cast<std::uint32_t>(var.count) ||
      !format_ibt::element_readable(var.offset, var.type, element, file.bufLen)) {
    return 0.0;
  }
  const std::uint8_t* p =
      record + static_cast<std::uint64_t>(var.offset) +
      element * static_cast<std::uint64_t>(format_ibt::ibt_type_width(var.type));
  return format_ibt::ibt_value_as_f64(format_ibt::load_ibt_value(p, var.type));
}

} // namespace

IbtFrameSource::IbtFrameSource(const format_ibt::IbtFile& file) : file_(&file) {
  variables_.reserve(file.vars.size());
  for (const auto& v : file.vars)
    variables_.push_back({v.name, v.unit, v.count});
}

IbtFrameSource::IbtFrameSource(const format_ibt::IbtFile& head, const platform::ReadFile& frames)
    : IbtFrameSource(head) {
  frames_ = &frames;
}

std::uint64_t IbtFrameSource::frame_count() const {
  return file_->frame_count;
}

std::int32_t IbtFrameSource::tick_rate() const {
  return file_->tickRate;
}

namespace {

// Where a column's value lies in a frame record when no frame-set rule can change it: a name
// held by exactly one variable, a readable scalar, that no wheel array expands into.
std::optional<format_ibt::ScalarChannel> direct_scalar(const format_ibt::IbtFile& file,
                                                       std::string_view name) {
  std::size_t holders = 0;
  for (const auto& v : file.vars) {
    if (v.name == name)
      ++holders;
    if (v.count == 4 && name.size() == v.name.size() + 3 && name.starts_with(v.name)) {
      const auto suffix = name.substr(v.name.size());
      if (suffix == "_LF" || suffix == "_RF" || suffix == "_LR" || suffix == "_RR")
        return {};
    }
  }
  if (holders != 1)
    return {};
  return format_ibt::resolve_scalar(file, name);
}

} // namespace

namespace {

enum class How { Zero, Direct, View, Element };
struct Plan {
  How how = How::Zero;
  // Direct, and Element when the element can be read: where the value lies in a record.
  std::optional<LdFieldPlace> place;
  format_ibt::FrameView::Key key;
};

// Whether the file's frame records can be read (in its frame data, or from the open file).
bool has_records(const format_ibt::IbtFile& file, bool streamed) {
  return file.bufLen > 0 && (streamed ? file.frame_count > 0 : !file.frame_data.empty());
}

std::vector<Plan> plan_columns(const format_ibt::IbtFile& file, bool records,
                               const format_ibt::FrameView& view,
                               std::span<const LdColumn> columns) {
  std::vector<Plan> plans(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto& col = columns[c];
    auto& plan = plans[c];
    if (col.kind == LdColumn::Kind::Element) {
      if (records && col.var < file.vars.size()) {
        plan.how = How::Element;
        const auto& var = file.vars[col.var];
        // The same test read_element makes: an element it reads as 0 has no place.
        if (format_ibt::ibt_type_known(var.type) &&
            col.element < static_cast<std::uint32_t>(var.count) &&
            format_ibt::element_readable(var.offset, var.type, col.element, file.bufLen)) {
          plan.place = LdFieldPlace{
              static_cast<std::uint64_t>(var.offset) +
                  col.element * static_cast<std::uint64_t>(format_ibt::ibt_type_width(var.type)),
              var.type};
        }
      }
    } else if (const auto direct = records ? direct_scalar(file, col.name) : std::nullopt) {
      plan.how = How::Direct;
      plan.place = LdFieldPlace{static_cast<std::uint64_t>(direct->offset), direct->type};
    } else if (const auto key = view.key(col.name)) {
      plan.how = How::View;
      plan.key = *key;
    }
  }
  return plans;
}

} // namespace

namespace {

// Below this many bytes of frame records the blocks are read on the calling thread: a thread
// would cost more than it saves.
constexpr std::uint64_t kReadAheadBytes = std::uint64_t{8} << 20;

// The blocks of frame records of an open file, in order. For long recordings the next block is
// read on a thread of its own, into the other of two buffers, while the caller takes the block
// it was given; a block stays valid until the next call.
class BlockReader {
public:
  BlockReader(const platform::ReadFile& file, std::uint64_t start, std::uint64_t record_bytes,
              std::uint64_t frames, std::size_t block_frames)
      : file_(file), start_(start), record_bytes_(record_bytes), frames_(frames),
        block_frames_(block_frames) {
    const auto block_bytes = static_cast<std::size_t>(block_frames * record_bytes);
    slots_[0].bytes.resize(block_bytes);
    if (frames * record_bytes >= kReadAheadBytes) {
      slots_[1].bytes.resize(block_bytes);
      if (auto t = platform::spawn_jthread("ld-read", [this](const std::stop_token&) { run(); }))
        thread_ = std::move(*t);
    }
  }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  ~BlockReader() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_)
      thread_->join();
  }

  // The records of the next block (from frame block × block_frames on).
  std::expected<const std::uint8_t*, std::string> next() {
    const std::uint64_t block = taken_++;
    if (!thread_) {
      Slot& slot = slots_[0];
      GL_RETURN_IF_ERROR(read(block, slot));
      return slot.bytes.data();
    }
    Slot& slot = slots_[block % 2];
    std::unique_lock lock(mutex_);
    // The block taken before is done with: its buffer may take the one after this.
    if (block > 0) {
      slots_[(block - 1) % 2].state = State::Empty;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return slot.state != State::Empty; });
    if (slot.state == State::Failed)
      return std::unexpected(slot.error);
    return slot.bytes.data();
  }

private:
  enum class State { Empty, Full, Failed };
  struct Slot {
    format_ibt::FrameBytes bytes;
    State state = State::Empty;
    std::string error;
  };

  std::expected<void, std::string> read(std::uint64_t block, Slot& slot) const {
    const std::uint64_t first = block * block_frames_;
    const auto frames =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_frames_, frames_ - first));
    const auto bytes =
        std::span(slot.bytes).first(frames * static_cast<std::size_t>(record_bytes_));
    return file_.read_exact_at(start_ + first * record_bytes_, bytes);
  }

  // The reading thread: each block into its buffer once the caller has let go of it.
  void run() {
    const std::uint64_t blocks = (frames_ + block_frames_ - 1) / block_frames_;
    for (std::uint64_t block = 0; block < blocks; ++block) {
      Slot& slot = slots_[block % 2];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || slot.state == State::Empty; });
        if (stop_)
          return;
      }
      auto r = read(block, slot);
      const std::lock_guard lock(mutex_);
      if (r) {
        slot.state = State::Full;
      } else {
        slot.state = State::Failed;
        slot.error = r.error();
      }
      changed_.notify_all();
      if (!r)
        return;
    }
  }

  const platform::ReadFile& file_;
  const std::uint64_t start_;
  const std::uint64_t record_bytes_;
  const std::uint64_t frames_;
  const std::uint64_t block_frames_;
  std::uint64_t taken_ = 0;
  Slot slots_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::optional<std::jthread> thread_;
};

} // namespace

std::vector<std::optional<LdFieldPlace>>
IbtFrameSource::places(std::span<const LdColumn> columns) const {
  const format_ibt::FrameView view(*file_);
  const auto plans = plan_columns(*file_, has_records(*file_, frames_ != nullptr), view, columns);
  std::vector<std::optional<LdFieldPlace>> out(plans.size());
  for (std::size_t c = 0; c < plans.size(); ++c)
    out[c] = plans[c].place;
  return out;
}

std::expected<void, std::string> IbtFrameSource::read_columns(std::span<const LdColumn> columns,
                                                              std::size_t block_frames,
                                                              const LdBlockSink& sink) const {
  return read(columns, block_frames, true,
              [&](const LdBlock& block) { return sink(block.first, block.frames, block.values); });
}

std::expected<void, std::string> IbtFrameSource::read_blocks(std::span<const LdColumn> columns,
                                                             std::size_t block_frames,
                                                             const LdRecordSink& sink) const {
  return read(columns, block_frames, false, sink);
}

std::expected<void, std::string> IbtFrameSource::read(std::span<const LdColumn> columns,
                                                      std::size_t block_frames, bool fill_placed,
                                                      const LdRecordSink& sink) const {
  const auto& file = *file_;
  const std::uint64_t n = file.frame_count;
  if (n == 0)
    return {};
  block_frames = std::max<std::size_t>(block_frames, 1);
  // Element reads and direct reads need frame records to read from.
  const bool records = has_records(file, frames_ != nullptr);
  format_ibt::FrameView view(file);
  const std::vector<Plan> plans = plan_columns(file, records, view, columns);

  const auto buf_len = static_cast<std::uint64_t>(std::max(file.bufLen, 0));
  // Columns filled here: placed ones in tiles (when asked for), the others frame by frame.
  std::vector<std::size_t> direct, other;
  bool needs_view = false;
  bool any_placed = false;
  for (std::size_t c = 0; c < plans.size(); ++c) {
    any_placed = any_placed || plans[c].place.has_value();
    if (plans[c].place) {
      if (fill_placed)
        direct.push_back(c);
    } else if (plans[c].how == How::View || plans[c].how == How::Element) {
      other.push_back(c);
      needs_view = needs_view || plans[c].how == How::View;
    }
  }
  // Values only for the columns filled here; when every column has a place and the records are
  // handed over, none (no memory is touched for values nobody reads).
  const bool values_needed = fill_placed || std::any_of(plans.begin(), plans.end(),
                                                        [](const Plan& p) { return !p.place; });
  std::vector<double> block(values_needed ? columns.size() * block_frames : 0);
  // The frame records of a block: in the file's frame data, or read from the file into a buffer
  // reused for every block.
  std::optional<BlockReader> streamed;
  if (frames_ != nullptr && records)
    streamed.emplace(*frames_, file.data_start, buf_len, n, block_frames);
  for (std::uint64_t first = 0; first < n; first += block_frames) {
    const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(block_frames, n - first));
    const auto out = [&](std::size_t c) { return block.data() + c * frames; };
    const std::uint8_t* block_rows = nullptr;
    if (streamed) {
      GL_TRY_RETURN(rows, streamed->next());
      block_rows = *rows;
    } else if (records) {
      block_rows = file.frame_data.data() + first * buf_len;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (plans[c].how == How::Zero || (plans[c].how == How::Element && !plans[c].place))
        std::fill(out(c), out(c) + frames, 0.0);
    }
    // Placed columns in tiles of frames that stay in the cache while every column is taken
    // from them, so that both the records and the columns are walked in short runs.
    constexpr std::size_t kTile = 32;
    for (std::size_t tile = 0; tile < frames && !direct.empty(); tile += kTile) {
      const std::size_t count = std::min(kTile, frames - tile);
      const std::uint8_t* rows = block_rows + tile * buf_len;
      for (const std::size_t c : direct) {
        double* dst = out(c) + tile;
        const auto& d = *plans[c].place;
        const std::uint8_t* p = rows + d.offset;
        format_ibt::visit_ibt_type(d.type, [&]<class T>() {
          for (std::size_t f = 0; f < count; ++f, p += buf_len)
            dst[f] = static_cast<double>(support::load_le<T>(p));
        });
      }
    }
    if (!other.empty()) {
      for (std::size_t f = 0; f < frames; ++f) {
        const std::uint64_t frame = first + f;
        const std::uint8_t* row = records ? block_rows + f * buf_len : nullptr;
        if (needs_view) {
          if (frames_ != nullptr) {
            // Values of a frame without a record (bufLen ≤ 0) are never asked for: the file
            // then has no frames.
            view.seek_record(frame, row);
          } else if (auto moved = view.seek(frame); !moved) {
            return std::unexpected(moved.error());
          }
        }
        for (const std::size_t c : other) {
          out(c)[f] = plans[c].how == How::View
                          ? format_ibt::frame_value_as_f64(view, plans[c].key)
                          : read_element(file, file.vars[columns[c].var], row, columns[c].element);
        }
      }
    }
    const LdBlock handed{
        first, frames,
        std::span<const double>(block.data(), values_needed ? columns.size() * frames : 0),
        any_placed && !fill_placed ? block_rows : nullptr, static_cast<std::size_t>(buf_len)};
    if (!sink(handed))
      break;
  }
  return {};
}

LdSessionInfo ld_session_info(const format_ibt::IbtFile& file) {
  const auto& s = file.session;
  LdSessionInfo info;
  info.track_name = s.TrackName;
  info.track_display_name = s.TrackDisplayName;
  info.track_length = s.TrackLength;
  info.wind_direction = s.WindDirection;
  info.track_surface_temp = s.TrackSurfaceTemp;
  info.track_air_temp = s.TrackAirTemp;
  info.track_relative_humidity = s.TrackRelativeHumidity;
  info.track_air_pressure = s.TrackAirPressure;
  info.wind_speed = s.WindSpeed;
  info.sector_start_pct = s.sector_starts;
  for (const auto& session : s.sessions)
    info.sessions.push_back({session.SessionType, session.SessionNum});
  info.current_session_num = s.CurrentSessionNum;
  for (const auto& d : s.drivers)
    info.drivers.push_back({d.UserName, d.CarPath, d.CarIdx});
  for (const auto& e : s.setup_entries)
    info.setup.push_back({e.name, e.value, e.unit});
  return info;
}

std::optional<std::int32_t> first_player_car_idx(const format_ibt::IbtFile& file) {
  if (file.frame_count == 0)
    return std::nullopt;
  format_ibt::FrameView view(file);
  if (!view.seek(0))
    return std::nullopt;
  return format_ibt::frame_value_as_i32(view, "PlayerCarIdx");
}

std::expected<std::optional<std::int32_t>, std::string>
first_player_car_idx(const format_ibt::IbtFile& head, const platform::ReadFile& frames) {
  if (head.frame_count == 0 || head.bufLen <= 0)
    return std::nullopt;
  format_ibt::FrameBytes record(static_cast<std::size_t>(head.bufLen));
  GL_RETURN_IF_ERROR(frames.read_exact_at(head.data_start, record));
  format_ibt::FrameView view(head);
  view.seek_record(0, record.data());
  return format_ibt::frame_value_as_i32(view, "PlayerCarIdx");
}

} // namespace gridlune::format_ld

#include "format_ld/convert.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "format_ibt/units.hpp"
#include "format_ibt/values.hpp"
#include "gridlune/platform/path_text.hpp"
#include "format_ld/ibt_source.hpp"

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

std::expected<void, std::string> IbtFrameSource::read_columns(std::span<const LdColumn> columns,
                                                              std::size_t block_frames,
                                                              const LdBlockSink& sink) const {
  const auto& file = *file_;
  const std::uint64_t n = file.frame_count;
  if (n == 0)
    return {};
  block_frames = std::max<std::size_t>(block_frames, 1);
  // Element reads and direct reads need frame records to read from.
  const bool records =
      file.bufLen > 0 && (frames_ != nullptr ? file.frame_count > 0 : !file.frame_data.empty());

  enum class How { Zero, Direct, View, Element };
  struct Plan {
    How how = How::Zero;
    format_ibt::ScalarChannel direct;
    format_ibt::FrameView::Key key;
  };
  format_ibt::FrameView view(file);
  std::vector<Plan> plans(columns.size());
  bool needs_view = false;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto& col = columns[c];
    auto& plan = plans[c];
    if (col.kind == LdColumn::Kind::Element) {
      if (records && col.var < file.vars.size())
        plan.how = How::Element;
    } else if (const auto direct = records ? direct_scalar(file, col.name) : std::nullopt) {
      plan.how = How::Direct;
      plan.direct = *direct;
    } else if (const auto key = view.key(col.name)) {
      plan.how = How::View;
      plan.key = *key;
      needs_view = true;
    }
  }

  const auto buf_len = static_cast<std::uint64_t>(std::max(file.bufLen, 0));
  std::vector<std::size_t> direct, other;
  for (std::size_t c = 0; c < plans.size(); ++c) {
    if (plans[c].how == How::Direct)
      direct.push_back(c);
    if (plans[c].how == How::View || plans[c].how == How::Element)
      other.push_back(c);
  }
  std::vector<double> block(columns.size() * block_frames);
  // The frame records of a block: in the file's frame data, or read from the file into a buffer
  // reused for every block.
  format_ibt::FrameBytes streamed;
  if (frames_ != nullptr && records)
    streamed.resize(block_frames * static_cast<std::size_t>(buf_len));
  for (std::uint64_t first = 0; first < n; first += block_frames) {
    const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(block_frames, n - first));
    const auto out = [&](std::size_t c) { return block.data() + c * frames; };
    const std::uint8_t* block_rows = nullptr;
    if (records && frames_ != nullptr) {
      const auto bytes = std::span(streamed).first(frames * static_cast<std::size_t>(buf_len));
      if (auto r = frames_->read_exact_at(file.data_start + first * buf_len, bytes); !r)
        return std::unexpected(r.error());
      block_rows = streamed.data();
    } else if (records) {
      block_rows = file.frame_data.data() + first * buf_len;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (plans[c].how == How::Zero)
        std::fill(out(c), out(c) + frames, 0.0);
    }
    // Direct columns in tiles of frames that stay in the cache while every column is taken
    // from them, so that both the records and the columns are walked in short runs.
    constexpr std::size_t kTile = 32;
    for (std::size_t tile = 0; tile < frames; tile += kTile) {
      const std::size_t count = std::min(kTile, frames - tile);
      const std::uint8_t* rows = records ? block_rows + tile * buf_len : nullptr;
      for (const std::size_t c : direct) {
        double* dst = out(c) + tile;
        const auto& d = plans[c].direct;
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
    if (!sink(first, frames, std::span<const double>(block.data(), columns.size() * frames))) {
      break;
    }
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
  if (auto r = frames.read_exact_at(head.data_start, record); !r)
    return std::unexpected(r.error());
  format_ibt::FrameView view(head);
  view.seek_record(0, record.data());
  return format_ibt::frame_value_as_i32(view, "PlayerCarIdx");
}

LdHeaderTexts ld_header_texts(const LdSessionInfo& info,
                              std::optional<std::int32_t> player_car_idx) {
  LdHeaderTexts t;
  const bool valid = player_car_idx && *player_car_idx >= 0;
  const auto& drivers = info.drivers;
  const auto player = [&](auto member) {
    return std::find_if(drivers.begin(), drivers.end(), [&](const LdDriver& d) {
      return valid && d.car_idx == *player_car_idx && !(d.*member).empty();
    });
  };
  const auto first_with = [&](auto member) {
    return std::find_if(drivers.begin(), drivers.end(),
                        [&](const LdDriver& d) { return !(d.*member).empty(); });
  };

  if (auto it = player(&LdDriver::user_name); it != drivers.end()) {
    t.driver = it->user_name;
  } else if (auto any = first_with(&LdDriver::user_name); any != drivers.end()) {
    t.driver = any->user_name;
  } else {
    t.driver = "Unknown Driver";
  }

  if (auto it = player(&LdDriver::car_path); it != drivers.end()) {
    t.vehicle = it->car_path;
  } else if (auto any = first_with(&LdDriver::car_path); any != drivers.end()) {
    const std::size_t cut = any->car_path.rfind('\\');
    t.vehicle = cut == std::string::npos ? any->car_path : any->car_path.substr(cut + 1);
  } else {
    t.vehicle = "Unknown Car";
  }

  if (!info.track_display_name.empty()) {
    t.venue = info.track_display_name;
  } else if (!info.track_name.empty()) {
    t.venue = info.track_name;
  } else {
    t.venue = "Unknown Track";
  }

  const auto current =
      std::find_if(info.sessions.begin(), info.sessions.end(), [&](const LdSession& s) {
        return s.num == info.current_session_num && !s.type.empty();
      });
  const auto last_other =
      std::find_if(info.sessions.rbegin(), info.sessions.rend(), [](const LdSession& s) {
        return !s.type.empty() && s.type != "Offline Testing";
      });
  if (current != info.sessions.end()) {
    t.session_type = current->type;
  } else if (last_other != info.sessions.rend()) {
    t.session_type = last_other->type;
  } else {
    t.session_type = "Practice";
  }
  return t;
}

std::expected<ConvertResult, std::string> convert_ibt_to_ld(std::string_view ibt_path,
                                                            std::string_view ld_path) {
  std::error_code ec;
  const auto status = std::filesystem::status(platform::path_from_text(ibt_path), ec);
  if (ec || !std::filesystem::exists(status)) {
    return std::unexpected("IBT 文件不存在: " + std::string(ibt_path));
  }
  if (auto ok = check_output_paths(ibt_path, ld_path); !ok)
    return std::unexpected(ok.error());
  // The frames stay in the file and are read a block at a time, so that memory does not grow
  // with the recording.
  auto handle = platform::ReadFile::open(platform::path_from_text(ibt_path));
  if (!handle)
    return std::unexpected(handle.error());
  auto head = format_ibt::parse_ibt_file(*handle, false);
  if (!head)
    return std::unexpected(head.error());
  auto player = first_player_car_idx(*head, *handle);
  if (!player)
    return std::unexpected(player.error());
  const IbtFrameSource source(*head, *handle);
  const LdSessionInfo info = ld_session_info(*head);
  const LdHeaderTexts texts = ld_header_texts(info, *player);
  return write_ld(ibt_path, ld_path, source, info, texts);
}

} // namespace gridlune::format_ld

/*
 * Turns the raw frame records of a loaded IbtFile into named values. frame_values builds a
 * complete map for one frame, while FrameView works out the layout once and decodes values on
 * request from the record it was last moved to. Both go through the variables in the same three
 * passes (scalars, arrays of four, other arrays), and a later pass overrides an earlier one for
 * the same name, so a change to one must be made in the other. The player index found among the
 * scalars picks the element of the other arrays. A FrameView keeps a pointer to its file, which
 * must outlive it.
 */
#include "format_ibt/values.hpp"

#include <cmath>

#include "gridlune/support/saturating.hpp"
#include "str_cat.hpp"

namespace gridlune::format_ibt {

namespace {

// In element order: element 0 of a four-value array gets "_LF" and element 3 gets "_RR".
constexpr std::string_view kWheelSuffix[4] = {"_LF", "_RF", "_LR", "_RR"};

// Does no check of its own; the frame must be below frame_count. The product is formed in 64 bits.
const std::uint8_t* record(const IbtFile& file, std::uint64_t frame) noexcept {
  return file.frame_data.data() + frame * static_cast<std::uint64_t>(file.bufLen);
}

std::string frame_index_error(std::uint64_t frame, std::uint64_t count) {
  return detail::str_cat("帧索引越界: ", frame, " (共 ", count, " 帧)");
}

// A PlayerCarIdx value: Int unchanged, Float truncated with saturation; other kinds leave the
// current index as it is.
void update_player(const IbtValue& v, std::int32_t& player) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) {
    player = *i;
  } else if (const auto* f = std::get_if<float>(&v)) {
    player = support::saturating_cast<std::int32_t>(*f);
  }
}

// A missing name reads as 0, the same as a stored zero.
template <class Map> double map_f64(const Map& values, std::string_view name) {
  const auto it = values.find(name);
  return it == values.end() ? 0.0 : ibt_value_as_f64(it->second);
}

template <class Map> std::int32_t map_i32(const Map& values, std::string_view name) {
  const auto it = values.find(name);
  return it == values.end() ? 0 : ibt_value_as_i32(it->second);
}

} // namespace

double ibt_value_as_f64(const IbtValue& v) noexcept {
  return std::visit([](auto x) { return static_cast<double>(x); }, v);
}

// Alternatives 0 and 1 are rounded and clamped to the 32-bit range, while 2 and 3 already fit.
// update_player truncates, so 2.7 is 3 here but 2 as a player index.
std::int32_t ibt_value_as_i32(const IbtValue& v) noexcept {
  switch (v.index()) {
  case 0:
    return support::saturating_round<std::int32_t>(std::get<0>(v));
  case 1:
    return support::saturating_round<std::int32_t>(std::get<1>(v));
  case 2:
    return std::get<2>(v);
  default:
    return std::get<3>(v);
  }
}

// Whether the element's last byte is still inside the record. Element 3 of a 4-byte type at offset
// 8 needs 8 + 12 + 4 = 24 bytes, so a buf_len of 24 passes and 23 fails.
bool element_readable(std::int64_t offset, std::int32_t type, std::int64_t element,
                      std::int64_t buf_len) noexcept {
  if (offset < 0 || element < 0)
    return false;
  const std::int64_t width = ibt_type_width(type);
  // offset, element and width come from 32-bit fields, so this cannot overflow.
  return offset + element * width + width <= buf_len;
}

// The result holds for each frame of this file, since records share one length and layout. Resolve
// once and reuse it when reading many frames.
std::optional<ScalarChannel> resolve_scalar(const IbtFile& file, std::string_view name) {
  const IbtVar* v = file.find_var(name);
  if (v == nullptr || v->count != 1 || !ibt_type_known(v->type) ||
      !element_readable(v->offset, v->type, 0, file.bufLen)) {
    return std::nullopt;
  }
  return ScalarChannel{v->offset, v->type};
}

// Tests the frame number but not the channel, which must come from resolve_scalar for the same
// file; otherwise the read could leave the record.
std::optional<double> value_at(const IbtFile& file, std::uint64_t frame,
                               const ScalarChannel& channel) noexcept {
  if (frame >= file.frame_count)
    return std::nullopt;
  return ibt_value_as_f64(load_ibt_value(record(file, frame) + channel.offset, channel.type));
}

std::optional<double> value_at(const IbtFile& file, std::uint64_t frame, std::string_view name) {
  if (frame >= file.frame_count)
    return std::nullopt;
  const auto ch = resolve_scalar(file, name);
  if (!ch)
    return std::nullopt;
  return value_at(file, frame, *ch);
}

std::expected<FrameValues, std::string> frame_values(const IbtFile& file, std::uint64_t frame) {
  if (frame >= file.frame_count) {
    return std::unexpected(frame_index_error(frame, file.frame_count));
  }
  const std::uint8_t* rec = record(file, frame);
  const std::int64_t buf_len = file.bufLen;
  FrameValues set;
  set.reserve(file.vars.size() + 8);
  // -1 stands for no player. The index is complete only after the whole scalar pass, so
  // PlayerCarIdx may stand anywhere in the table and still serve the last pass.
  std::int32_t player = -1;
  auto element = [&](const IbtVar& v, std::int64_t k) {
    return load_ibt_value(rec + v.offset + k * ibt_type_width(v.type), v.type);
  };
  for (const IbtVar& v : file.vars) {
    if (v.count != 1 || !ibt_type_known(v.type) ||
        !element_readable(v.offset, v.type, 0, buf_len)) {
      continue;
    }
    const IbtValue value = element(v, 0);
    if (v.name == "PlayerCarIdx")
      update_player(value, player);
    set.insert_or_assign(v.name, value);
  }
  // An array of four becomes four suffixed entries and none under its plain name. Each element is
  // tested alone, so a record that ends after two of them still gives those two. Arrays of type 0
  // are left out here and in the next pass.
  for (const IbtVar& v : file.vars) {
    if (v.count != 4 || v.type < 1 || v.type > 5)
      continue;
    for (std::int64_t k = 0; k < 4; ++k) {
      if (element_readable(v.offset, v.type, k, buf_len)) {
        set.insert_or_assign(v.name + std::string(kWheelSuffix[k]), element(v, k));
      }
    }
  }
  // Other arrays give one value under their own name: element 0 for names starting with "dc", else
  // the player's element. With 64 elements, player 12 reads element 12; player 64 or -1 skips the
  // array, and a scalar stored earlier under that name stays.
  for (const IbtVar& v : file.vars) {
    if (v.count < 2 || v.count == 4 || v.type < 1 || v.type > 5)
      continue;
    std::int64_t k;
    if (v.name.starts_with("dc")) {
      k = 0;
    } else if (player >= 0 && player < v.count) {
      k = player;
    } else {
      continue;
    }
    if (element_readable(v.offset, v.type, k, buf_len))
      set.insert_or_assign(v.name, element(v, k));
  }
  return set;
}

// frame_values fails only for a number past the end, which the loop never passes, so entry i
// belongs to frame i. This keeps a map for each frame in memory; visit_frames reuses one view
// instead.
std::vector<FrameValues> all_frame_values(const IbtFile& file) {
  std::vector<FrameValues> out;
  out.reserve(static_cast<std::size_t>(file.frame_count));
  for (std::uint64_t f = 0; f < file.frame_count; ++f) {
    if (auto set = frame_values(file, f))
      out.push_back(std::move(*set));
  }
  return out;
}

double frame_value_as_f64(const FrameValues& values, std::string_view name) {
  return map_f64(values, name);
}

std::int32_t frame_value_as_i32(const FrameValues& values, std::string_view name) {
  return map_i32(values, name);
}

// ---- FrameView ----

FrameView::FrameView(const IbtFile& file) : file_(&file) {
  const std::int64_t buf_len = file.bufLen;
  // Gives each distinct name one entry and appends further variables of that name as extra
  // sources. Their order is the order of the passes, which get relies on.
  auto add = [&](std::string name, const Source& src) {
    auto [it, inserted] = index_.try_emplace(name, static_cast<std::uint32_t>(entries_.size()));
    if (inserted)
      entries_.push_back(Entry{std::move(name), {}});
    entries_[it->second].sources.push_back(src);
  };
  for (const IbtVar& v : file.vars) {
    if (v.count != 1 || !ibt_type_known(v.type) ||
        !element_readable(v.offset, v.type, 0, buf_len)) {
      continue;
    }
    // The last scalar named PlayerCarIdx that is an Int or a Float decides the player index.
    if (v.name == "PlayerCarIdx" && v.type >= telemetry_layout::kInt &&
        v.type <= telemetry_layout::kFloat) {
      player_channel_ = ScalarChannel{v.offset, v.type};
    }
    add(v.name, Source{v.offset, 0, 1, v.type, false});
  }
  for (const IbtVar& v : file.vars) {
    if (v.count != 4 || v.type < 1 || v.type > 5)
      continue;
    for (std::int64_t k = 0; k < 4; ++k) {
      if (element_readable(v.offset, v.type, k, buf_len)) {
        add(v.name + std::string(kWheelSuffix[k]), Source{v.offset, k, 4, v.type, false});
      }
    }
  }
  for (const IbtVar& v : file.vars) {
    if (v.count < 2 || v.count == 4 || v.type < 1 || v.type > 5)
      continue;
    if (v.name.starts_with("dc")) {
      if (element_readable(v.offset, v.type, 0, buf_len)) {
        add(v.name, Source{v.offset, 0, v.count, v.type, false});
      }
    } else if (v.offset >= 0) {
      // The element is unknown until a frame supplies the player index, so only a negative offset
      // can be refused here and get tests the rest. A key for such a name may therefore exist and
      // still give no value.
      add(v.name, Source{v.offset, 0, v.count, v.type, true});
    }
  }
}

std::expected<void, std::string> FrameView::seek(std::uint64_t frame) {
  // A refused seek leaves the view on its previous record.
  if (frame >= file_->frame_count) {
    return std::unexpected(frame_index_error(frame, file_->frame_count));
  }
  seek_record(frame, record(*file_, frame));
  return {};
}

// Takes the record on trust: it must hold bufLen bytes laid out as in the view's file and stay
// alive while values are read. The player index is read again each time, as it can differ between
// frames.
void FrameView::seek_record(std::uint64_t frame, const std::uint8_t* record) noexcept {
  frame_ = frame;
  record_ = record;
  player_ = -1;
  if (player_channel_) {
    update_player(load_ibt_value(record_ + player_channel_->offset, player_channel_->type),
                  player_);
  }
}

// A key depends on the layout, not on the current frame, so it stays valid across seeks and can be
// looked up once before a loop. It belongs to views of the same file.
std::optional<FrameView::Key> FrameView::key(std::string_view name) const {
  const auto it = index_.find(name);
  if (it == index_.end())
    return std::nullopt;
  return Key{it->second};
}

std::optional<IbtValue> FrameView::get(Key key) const noexcept {
  if (record_ == nullptr || key.index >= entries_.size())
    return std::nullopt;
  const auto& sources = entries_[key.index].sources;
  const std::int64_t buf_len = file_->bufLen;
  // Going backwards makes the last source win, as overwriting does in frame_values. A source whose
  // player element is out of range gives way to the one before it.
  for (auto it = sources.rbegin(); it != sources.rend(); ++it) {
    std::int64_t k = it->element;
    if (it->player_element) {
      if (player_ < 0 || player_ >= it->count)
        continue;
      k = player_;
      // Fixed elements were tested in the constructor; only those chosen by the player index need
      // a test here.
      if (!element_readable(it->offset, it->type, k, buf_len))
        continue;
    }
    return load_ibt_value(record_ + it->offset + k * ibt_type_width(it->type), it->type);
  }
  return std::nullopt;
}

std::optional<IbtValue> FrameView::get(std::string_view name) const {
  const auto k = key(name);
  if (!k)
    return std::nullopt;
  return get(*k);
}

void FrameView::for_each(
    const std::function<void(const std::string& name, const IbtValue& value)>& fn) const {
  // Runs in the order in which names were first added and leaves out those without a value in the
  // current record.
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    if (const auto v = get(Key{i}))
      fn(entries_[i].name, *v);
  }
}

FrameValues FrameView::to_map() const {
  FrameValues set;
  set.reserve(entries_.size());
  // emplace is enough because entry names are unique and get has already settled which source
  // wins.
  for_each([&](const std::string& name, const IbtValue& v) { set.emplace(name, v); });
  return set;
}

double frame_value_as_f64(const FrameView& view, std::string_view name) {
  const auto v = view.get(name);
  return v ? ibt_value_as_f64(*v) : 0.0;
}

std::int32_t frame_value_as_i32(const FrameView& view, std::string_view name) {
  const auto v = view.get(name);
  return v ? ibt_value_as_i32(*v) : 0;
}

// Skips the name lookup that the overloads above repeat on each call, which suits loops over many
// frames.
double frame_value_as_f64(const FrameView& view, FrameView::Key key) noexcept {
  const auto v = view.get(key);
  return v ? ibt_value_as_f64(*v) : 0.0;
}

std::int32_t frame_value_as_i32(const FrameView& view, FrameView::Key key) noexcept {
  const auto v = view.get(key);
  return v ? ibt_value_as_i32(*v) : 0;
}

void visit_frames(const IbtFile& file,
                  const std::function<void(std::uint64_t frame, const FrameView& view)>& fn) {
  // One view serves all frames, so the callback must copy what it wants to keep: the next seek
  // changes what the view returns.
  FrameView view(file);
  for (std::uint64_t f = 0; f < file.frame_count; ++f) {
    if (view.seek(f))
      fn(f, view);
  }
}

} // namespace gridlune::format_ibt

/*
 * Turns a recording file into a sequence of frames published through a writer into a caller's
 * memory image. Loading copies the variable headers, frames and session info out of the file, and
 * creation resolves override names to indexes and sizes the image plan. start() must run before
 * step(), since it builds the writer that step() uses. Each step copies one recorded frame to a
 * scratch buffer, applies the overrides that are due and publishes the result. The count of
 * written frames drives play time, looping and the published tick.
 */
#include "irsdk_sim/player.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "format_ibt/ibt_file.hpp"
#include "gridlune/platform/file.hpp"
#include "gridlune/support/byte_order.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/saturating.hpp"
#include "irsdk/layout.hpp"

namespace gridlune::irsdk_sim {

namespace {

constexpr std::size_t kMinSessionInfoRegion = 512 * 1024;

// Out-of-range integers saturate instead of wrapping, and an unknown type writes nothing. The
// caller must have checked that the value's full width fits at p.
void put_value(std::uint8_t* p, std::int32_t type, double v) {
  switch (type) {
  case telemetry_layout::kChar:
    *p = static_cast<std::uint8_t>(support::saturating_cast<std::int8_t>(v));
    break;
  case telemetry_layout::kBool:
    *p = v != 0 ? 1 : 0;
    break;
  case telemetry_layout::kInt:
    support::store_le(p, static_cast<std::uint32_t>(support::saturating_cast<std::int32_t>(v)));
    break;
  case telemetry_layout::kBitField:
    support::store_le(p, support::saturating_cast<std::uint32_t>(v));
    break;
  case telemetry_layout::kFloat: {
    const auto f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
    break;
  }
  case telemetry_layout::kDouble:
    std::memcpy(p, &v, 8);
    break;
  default:
    break;
  }
}

} // namespace

std::expected<Recording, std::string> load_recording(const std::filesystem::path& path) {
  GL_TRY_RETURN(bytes, platform::read_whole_file(path));
  GL_TRY_RETURN(file, format_ibt::parse_ibt_bytes(*bytes));
  if (file->frame_count == 0 || file->bufLen <= 0)
    return std::unexpected("no frames in " + path.string());
  Recording rec;
  // The variable headers exactly as recorded: the disk format's records are the simulator's.
  const auto count = static_cast<std::size_t>(std::max(file->numVars, 0));
  const auto offset = static_cast<std::size_t>(std::max(file->varHeaderOffset, 0));
  // The offset is checked first so the subtraction cannot wrap, and dividing the remaining bytes
  // avoids an overflow in count times header size.
  if (offset > bytes->size() || count > (bytes->size() - offset) / telemetry_layout::kVarHeaderSize)
    return std::unexpected("variable headers outside " + path.string());
  auto vars = irsdk::VarList::parse(std::span(*bytes).subspan(offset), count);
  if (!vars)
    return std::unexpected(vars.error().to_string());
  rec.vars = vars->headers();
  rec.ver = file->ver;
  rec.tick_rate = format_ibt::effective_tick_rate(file->tickRate);
  rec.buf_len = file->bufLen;
  rec.frame_count = file->frame_count;
  rec.frames.assign(file->frame_data.begin(), file->frame_data.end());
  const auto info_offset = static_cast<std::size_t>(std::max(file->sessionInfoOffset, 0));
  const auto info_len = static_cast<std::size_t>(std::max(file->sessionInfoLen, 0));
  // A session info range outside the file is not an error: the text just stays empty.
  if (info_offset <= bytes->size() && info_len <= bytes->size() - info_offset) {
    std::string text(reinterpret_cast<const char*>(bytes->data() + info_offset), info_len);
    // Without a zero byte, find returns npos and the minimum keeps the full length.
    text.resize(std::min(text.find('\0'), text.size()));
    rec.session_info = std::move(text);
  }
  return rec;
}

Player::Player(Recording rec, PlayerOptions options, std::vector<Resolved> overrides)
    : rec_(std::move(rec)), options_(std::move(options)), overrides_(std::move(overrides)) {
  plan_.ver = rec_.ver;
  plan_.tick_rate = rec_.tick_rate;
  plan_.vars = rec_.vars;
  plan_.buf_len = rec_.buf_len;
  plan_.num_buf = 3;
  // Both texts are measured because either may occupy the region. A text of 524288 bytes needs
  // 528384, as its terminating zero opens a 129th page.
  std::size_t longest = rec_.session_info.size();
  if (options_.session_info)
    longest = std::max(longest, options_.session_info->size());
  // Room for the text and a terminating zero, in whole pages, at least the simulator's 512 KiB.
  plan_.session_info_capacity = std::max(kMinSessionInfoRegion, (longest + 1 + 4095) / 4096 * 4096);
  scratch_.resize(static_cast<std::size_t>(rec_.buf_len));
}

std::expected<Player, std::string> Player::create(Recording recording, PlayerOptions options) {
  const irsdk::VarList vars(recording.vars);
  std::vector<Resolved> resolved;
  for (const auto& o : options.overrides) {
    const auto index = vars.find(o.var);
    if (!index)
      return std::unexpected("unknown variable: " + o.var);
    resolved.push_back({*index, o.value, o.at_seconds});
  }
  // Ascending times let step() stop at the first override not yet due; stability keeps the given
  // order for equal times.
  std::stable_sort(resolved.begin(), resolved.end(), [](const Resolved& a, const Resolved& b) {
    return a.at_seconds < b.at_seconds;
  });
  return Player(std::move(recording), std::move(options), std::move(resolved));
}

void Player::start(std::span<std::uint8_t> image) {
  writer_.emplace(image, plan_);
  // A text due at time zero or earlier is in place from the start, so step() never reports it as a
  // change.
  const bool other_first = options_.session_info && options_.session_info_at <= 0;
  writer_->set_session_info(other_first ? *options_.session_info : rec_.session_info);
  other_info_published_ = other_first;
  written_ = 0;
}

// Time follows frames, not the clock: 120 frames written at tick rate 60 give 2 seconds at any
// playback speed. It keeps growing across loops.
double Player::play_time() const noexcept {
  return static_cast<double>(written_) / static_cast<double>(rec_.tick_rate);
}

bool Player::step() {
  info_changed_ = false;
  if (!options_.loop && written_ >= rec_.frame_count)
    return false;
  const double t = play_time();
  if (options_.session_info && !other_info_published_ && t >= options_.session_info_at) {
    writer_->set_session_info(*options_.session_info);
    other_info_published_ = true;
    info_changed_ = true;
  }
  const auto len = static_cast<std::size_t>(rec_.buf_len);
  // When looping over 100 frames, a written count of 250 selects frame 50.
  const std::uint64_t frame = written_ % rec_.frame_count;
  std::memcpy(scratch_.data(), rec_.frames.data() + frame * len, len);
  // Later overrides of one variable win over earlier ones.
  for (const auto& o : overrides_) {
    if (o.at_seconds > t)
      break;
    const auto& h = rec_.vars[o.var];
    const std::int64_t width = irsdk::sdk_type_width(h.type);
    for (std::int64_t e = 0; e < h.count; ++e) {
      const std::int64_t at = static_cast<std::int64_t>(h.offset) + e * width;
      // Elements ascend in offset, so once one passes the frame's end the rest would too.
      if (width == 0 || h.offset < 0 || at + width > static_cast<std::int64_t>(len))
        break;
      put_value(scratch_.data() + at, h.type, o.value);
    }
  }
  ++written_;
  // The first tick is 1, and the remainder keeps it within a signed 32-bit value, returning to 0
  // after 2147483646.
  writer_->publish_frame(scratch_, static_cast<std::int32_t>(written_ % 2147483647));
  return true;
}

} // namespace gridlune::irsdk_sim

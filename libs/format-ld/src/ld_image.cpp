#include "format_ld/ld_image.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format_ibt/units.hpp"
#include "format_ibt/values.hpp"
#include "format_ld/header.hpp"
#include "format_ld/lap_markers.hpp"
#include "gridlune/platform/thread.hpp"
#include "gridlune/support/byte_order.hpp"
#include "gridlune/support/checked.hpp"
#include "gridlune/support/propagate.hpp"
#include "gridlune/support/saturating.hpp"

namespace gridlune::format_ld {

static_assert(std::endian::native == std::endian::little, "LD samples are stored little-endian");

std::uint64_t ld_sample_count(const LdChannelSpec& spec, std::uint64_t n) {
  const std::uint64_t m = n == 0 ? 0 : n - 1;
  if (is_placeholder(spec))
    return 0;
  switch (spec.rate) {
  case 5:
    return m / 12;
  case 60:
    return m;
  case 360:
    return m > std::numeric_limits<std::uint64_t>::max() / 6 ? 0 : 6 * m;
  case 0:
    return spec.name == "Fuel Density" ? 1 : 0;
  default:
    return 0;
  }
}

std::expected<LdLayout, std::string> ld_layout(std::uint64_t n) {
  LdLayout layout;
  std::uint64_t at = LD_DATA_START;
  constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t k = 0; k < LD_CHANNEL_COUNT; ++k) {
    const auto& spec = LD_CHANNEL_CATALOGUE[k];
    const std::uint64_t count = ld_sample_count(spec, n);
    const std::uint64_t size = sample_bytes(spec);
    const auto next = support::checked_mul_add<std::uint64_t>(at, count, size);
    // The records hold offsets and counts as 32-bit numbers; a longer recording cannot be
    // described and is refused rather than written with wrapped offsets.
    if (!next || at > u32_max || count > u32_max) {
      return std::unexpected("LD 文件过大: " + std::to_string(n) + " 帧超出 LD 格式的 32 位偏移");
    }
    layout.channels[k] = {count, at};
    at = *next;
  }
  layout.file_size = at;
  return layout;
}

std::int32_t ld_scale(double value, double factor, std::uint16_t size) noexcept {
  const double raw = value * factor;
  if (size == 2)
    return support::saturating_round<std::int16_t>(raw);
  return support::saturating_round<std::int32_t>(raw);
}

namespace {

double frac(double x) {
  return x - std::floor(x);
}

} // namespace

std::int16_t gps_degrees(double v) noexcept {
  auto d = support::saturating_cast<std::int32_t>(std::floor(std::abs(v)));
  if (v < 0)
    d = -d;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(d)));
}

std::int16_t gps_minutes(double v) noexcept {
  return support::saturating_cast<std::int16_t>(std::floor(frac(std::abs(v)) * 60.0));
}

std::int32_t gps_minute_fraction(double v) noexcept {
  const double m = frac(std::abs(v)) * 60.0;
  return support::saturating_round<std::int32_t>(frac(m) * 60.0 * 10'000'000.0);
}

void backfill_gps(std::span<double> lat, std::span<double> lon) noexcept {
  const std::size_t n = std::min(lat.size(), lon.size());
  for (std::size_t p = 0; p < n; ++p) {
    if (std::abs(lat[p]) > 0.0001 || std::abs(lon[p]) > 0.0001) {
      std::fill(lat.begin(), lat.begin() + static_cast<std::ptrdiff_t>(p), lat[p]);
      std::fill(lon.begin(), lon.begin() + static_cast<std::ptrdiff_t>(p), lon[p]);
      return;
    }
  }
}

std::vector<std::uint16_t> beacon_samples(std::span<const std::uint64_t> lap_markers,
                                          std::span<const double> pct,
                                          std::span<const double> sector_starts,
                                          std::uint64_t count) {
  const std::size_t n = pct.size();
  std::vector<std::uint64_t> markers(lap_markers.begin(), lap_markers.end());
  for (std::size_t i = 1; i < n; ++i) {
    const double a = pct[i - 1], b = pct[i];
    if (a < 1 || a > b)
      continue;
    const bool crosses = std::any_of(sector_starts.begin(), sector_starts.end(),
                                     [&](double s) { return s > 0.5 && a < s && s <= b; });
    if (crosses)
      markers.push_back(i);
  }
  std::sort(markers.begin(), markers.end());
  markers.erase(std::unique(markers.begin(), markers.end()), markers.end());

  std::map<std::uint64_t, std::uint16_t> marked;
  std::uint16_t code = 0x8001;
  for (const std::uint64_t m : markers) {
    if (marked.emplace(m / 12, code).second)
      ++code;
  }

  std::vector<std::uint16_t> out(count);
  // The sample index of the last marker met, while its two following samples are pending.
  bool pending = false;
  std::uint64_t last = 0;
  std::uint16_t last_value = 0;
  for (std::uint64_t j = 0; j < count; ++j) {
    if (const auto it = marked.find(j); it != marked.end()) {
      out[j] = 0xE000;
      pending = true;
      last = j;
      last_value = it->second;
    } else if (pending && j == last + 1) {
      out[j] = last_value;
    } else if (pending && j == last + 2) {
      out[j] = static_cast<std::uint16_t>(16'500 + j % 200);
      pending = false;
    } else {
      const std::uint64_t f = n == 0 ? 0 : std::min<std::uint64_t>(12 * j, n - 1);
      const double here = f < n ? pct[f] : 0.0;
      out[j] = (sector_starts.size() > 1 && sector_starts[1] > here) ? 100 : 56;
    }
  }
  return out;
}

namespace {

// Frames per block read: small enough that the block's frame records and its columns (a few
// hundred doubles per frame) stay in the processor's cache from the reading to the scaling.
constexpr std::size_t kBlockFrames = 512;
// Frames per write: each channel's samples are gathered over several blocks, so that the writes
// stay few and large.
constexpr std::uint64_t kWriteFrames = 8 * kBlockFrames;

// One channel's samples gathered for one write: frames [first, first + frames).
struct Stage {
  std::vector<std::uint8_t> bytes;
  std::uint64_t first = 0;
  std::uint64_t frames = 0;
  // The channel's bytes before this file offset were reported finished.
  std::uint64_t finished_to = 0;
};

// Finished bytes are reported in whole pages of this size, so that the page a channel's next
// write continues is not stored twice, and in runs of at least this many bytes (but for a
// channel's last), so that the disk gets few large writes rather than many small ones.
constexpr std::uint64_t kFinishedAlign = 4096;
constexpr std::uint64_t kFinishedRun = 256 * 1024;

void store_sample(std::uint8_t* at, std::int32_t raw, std::uint16_t size) {
  if (size == 2) {
    const auto v = static_cast<std::int16_t>(raw);
    std::memcpy(at, &v, 2);
  } else {
    std::memcpy(at, &raw, 4);
  }
}

// saturating_round<To>(v) for To of 16 or 32 bits, without branches, so that a run of samples
// is scaled in vector lanes: NaN gives 0, values clamp to To's range, the rest rounds half away
// from zero.
template <class To> inline To round_saturated(double v) noexcept {
  static_assert(sizeof(To) <= 4);
  constexpr double lo = static_cast<double>(std::numeric_limits<To>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<To>::max());
  double c = v != v ? 0.0 : v;
  c = c < lo ? lo : c;
  c = c > hi ? hi : c;
  // |c| ≤ 2^31: the truncation is exact in 32 bits and so is c − t.
  const auto t = static_cast<std::int32_t>(c);
  const double rest = c - static_cast<double>(t);
  return static_cast<To>(t + static_cast<std::int32_t>(rest >= 0.5) -
                         static_cast<std::int32_t>(rest <= -0.5));
}

// Values of one column for `count` frames as the f64 the source gives: read from the block's
// records at `place`, or taken from its values.
template <class Out>
void load_column(const LdBlock& block, const std::optional<LdFieldPlace>& place, std::size_t column,
                 std::size_t count, Out* out) {
  if (place && block.records != nullptr) {
    const std::uint8_t* p = block.records + place->offset;
    const std::size_t stride = block.record_bytes;
    format_ibt::visit_ibt_type(place->type, [&]<class T>() {
      for (std::size_t f = 0; f < count; ++f, p += stride)
        out[f] = static_cast<Out>(static_cast<double>(support::load_le<T>(p)));
    });
    return;
  }
  const double* src = block.values.data() + column * block.frames;
  for (std::size_t f = 0; f < count; ++f)
    out[f] = static_cast<Out>(src[f]);
}

// The unit conversion of a run of values in place, each exactly as UnitConversion::apply.
void apply_units(const format_ibt::UnitConversion& units, float* v, std::size_t count) {
  using Kind = format_ibt::UnitConversion::Kind;
  if (units.kind == Kind::Scale) {
    const float factor = units.factor;
    for (std::size_t f = 0; f < count; ++f)
      v[f] = v[f] * factor;
  } else if (units.kind == Kind::FahrenheitToCelsius) {
    for (std::size_t f = 0; f < count; ++f)
      v[f] = (v[f] + -32.0f) * 5.0f / 9.0f;
  }
}

// Stores round_saturated<To>(v[f] * factor) for f < count at `out`, little-endian. On x86-64 four
// values go through the vector lanes at a time with the same steps (the product in double, NaN
// to 0, the clamp, the truncation and the half-away-from-zero step), so every sample is the one
// the scalar form gives.
template <class To>
void scale_run(const float* v, std::size_t count, double factor, std::uint8_t* out) {
  std::size_t f = 0;
#if defined(__SSE2__)
  constexpr double lo = static_cast<double>(std::numeric_limits<To>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<To>::max());
  const __m128d k = _mm_set1_pd(factor);
  const __m128d vlo = _mm_set1_pd(lo);
  const __m128d vhi = _mm_set1_pd(hi);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d minus_half = _mm_set1_pd(-0.5);
  // Two doubles to two int32 in the low half of the result.
  const auto two = [&](__m128d x) {
    x = _mm_and_pd(x, _mm_cmpord_pd(x, x));
    x = _mm_min_pd(_mm_max_pd(x, vlo), vhi);
    const __m128i t = _mm_cvttpd_epi32(x);
    const __m128d rest = _mm_sub_pd(x, _mm_cvtepi32_pd(t));
    // The 64-bit masks' low words, as two 32-bit lanes.
    const __m128i up =
        _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(rest, half)), _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i down = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmple_pd(rest, minus_half)),
                                           _MM_SHUFFLE(3, 3, 2, 0));
    return _mm_add_epi32(_mm_sub_epi32(t, up), down);
  };
  for (; f + 4 <= count; f += 4) {
    const __m128 four = _mm_loadu_ps(v + f);
    const __m128d a = _mm_mul_pd(_mm_cvtps_pd(four), k);
    const __m128d b = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(four, four)), k);
    const __m128i ints = _mm_unpacklo_epi64(two(a), two(b));
    if constexpr (sizeof(To) == 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + f * 2), _mm_packs_epi32(ints, ints));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f * 4), ints);
    }
  }
#endif
  for (; f < count; ++f) {
    const To s = round_saturated<To>(static_cast<double>(v[f]) * factor);
    std::memcpy(out + f * sizeof(To), &s, sizeof s);
  }
}

// The stored samples of a run of converted values: each scaled, rounded and saturated to the
// sample size, and stored `repeat` times `step` samples apart from `at` on. `spread` holds the
// scaled run when the samples are not adjacent.
template <class To>
void store_scaled(const float* v, std::size_t count, double factor, std::uint8_t* at,
                  std::size_t step, std::size_t repeat, std::vector<std::uint8_t>& spread) {
  if (step == 1) {
    scale_run<To>(v, count, factor, at);
    return;
  }
  if (spread.size() < count * sizeof(To))
    spread.resize(count * sizeof(To));
  scale_run<To>(v, count, factor, spread.data());
  for (std::size_t f = 0; f < count; ++f) {
    for (std::size_t r = 0; r < repeat; ++r)
      std::memcpy(at + ((f * step) + r) * sizeof(To), spread.data() + f * sizeof(To), sizeof(To));
  }
}

enum class Rule { None, Beacon, Scalar, Gps };

struct ChannelPlan {
  Rule rule = Rule::None;
  std::size_t column = 0; // Scalar: value column of the source
  // The 360 Hz steering torque from its 6-element array: columns column .. column + 5.
  bool six_elements = false;
  bool deferred = false; // Lat/Lon, written from the position arrays after the pass
  // The unit conversion of every value (none when the stored unit already is the source's).
  format_ibt::UnitConversion units;
  bool first_value_fix = false; // LapDist / LapDistPct: a near-zero first value repeats the next
  std::string source_name;
  double factor = 1;
};

bool is_gps_channel(std::string_view name) {
  return name == "Latitude Degrees" || name == "Latitude Minutes" ||
         name == "Latitude Minute - fraction" || name == "Longitude Degrees" ||
         name == "Longitude Minutes" || name == "Longitude Minute - fraction";
}

class ColumnSet {
public:
  std::size_t value(std::string_view name) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].kind == LdColumn::Kind::Value && columns_[i].name == name)
        return i;
    }
    columns_.push_back({LdColumn::Kind::Value, std::string(name), 0, 0});
    return columns_.size() - 1;
  }
  std::size_t elements(std::size_t var, std::uint32_t count) {
    const std::size_t first = columns_.size();
    for (std::uint32_t e = 0; e < count; ++e) {
      columns_.push_back({LdColumn::Kind::Element, {}, var, e});
    }
    return first;
  }
  const std::vector<LdColumn>& all() const { return columns_; }

private:
  std::vector<LdColumn> columns_;
};

// The i32 reading of a frame value that arrived widened to f64 (exact for Int and Byte; for
// Float and Double the same rounding and saturation as reading the value itself).
std::int32_t as_i32(double v) {
  return support::saturating_round<std::int32_t>(v);
}

void write_records(std::span<std::uint8_t> file, const LdLayout& layout) {
  for (std::size_t k = 0; k < LD_CHANNEL_COUNT; ++k) {
    const auto& spec = LD_CHANNEL_CATALOGUE[k];
    const std::size_t at = LD_FIRST_RECORD + k * LD_RECORD_SIZE;
    const auto rec = file.subspan(at, LD_RECORD_SIZE);
    put_u32(rec, 0, k == 0 ? 0 : static_cast<std::uint32_t>(at - LD_RECORD_SIZE));
    put_u32(rec, 4,
            k + 1 == LD_CHANNEL_COUNT ? 0 : static_cast<std::uint32_t>(at + LD_RECORD_SIZE));
    put_u32(rec, 8, static_cast<std::uint32_t>(layout.channels[k].offset));
    put_u32(rec, 12, static_cast<std::uint32_t>(layout.channels[k].count));
    put_u16(rec, 16, spec.id);
    put_u16(rec, 18, spec.kind);
    put_u16(rec, 20, spec.size);
    put_u16(rec, 22, spec.rate);
    put_u16(rec, 24, 0); // shift
    put_u16(rec, 26, 1); // multiplier
    put_u16(rec, 28, 1); // scale
    put_u16(rec, 30, spec.decimals);
    put_text_field(rec.subspan(32, 32), spec.name);
    // The names are ASCII, so the first 8 characters are the first 8 bytes.
    put_text_field(rec.subspan(64, 8), spec.name.substr(0, 8));
    put_text_field(rec.subspan(72, 12), spec.unit);
  }
}

class MemoryOutput final : public LdOutput {
public:
  explicit MemoryOutput(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::expected<void, std::string> write_at(std::uint64_t offset,
                                            std::span<const std::uint8_t> bytes) override {
    if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) {
      return std::unexpected(std::string("LD 写入越界"));
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }

private:
  std::vector<std::uint8_t>& bytes_;
};

// The header and the channel records, written at the start of the file.
std::expected<void, std::string> write_head(const LdHeaderTexts& texts, const LdStamp& stamp,
                                            const LdLayout& layout, LdOutput& out) {
  std::vector<std::uint8_t> head(LD_DATA_START, 0);
  const std::span<std::uint8_t> file(head);
  const auto header = decode_ld_header_template();
  if (header.size() > file.size())
    return std::unexpected(std::string("LD header 超过缓冲大小"));
  std::copy(header.begin(), header.end(), file.begin());
  put_u32(file, 8, static_cast<std::uint32_t>(LD_FIRST_RECORD));
  put_u32(file, 12, static_cast<std::uint32_t>(LD_DATA_START));
  put_u16(file, 86, static_cast<std::uint16_t>(LD_CHANNEL_COUNT));
  put_u16(file, 88, static_cast<std::uint16_t>(LD_CHANNEL_COUNT));
  put_text_field(file.subspan(LD_HEADER_DATE, 16), stamp.date);
  put_text_field(file.subspan(LD_HEADER_TIME, 16), stamp.time);
  put_text_field(file.subspan(LD_HEADER_DRIVER, 64), texts.driver);
  put_text_field(file.subspan(LD_HEADER_VEHICLE, 64), texts.vehicle);
  put_text_field(file.subspan(LD_HEADER_VENUE, 64), texts.venue);
  write_records(file, layout);
  return out.write_at(0, head);
}

// Which source column feeds which channel, and the columns read for every frame besides.
struct ChannelPlans {
  std::array<ChannelPlan, LD_CHANNEL_COUNT> channels;
  ColumnSet columns;
  bool has_gps = false;
  std::size_t lap_col = 0;
  std::size_t pct_col = 0;
  std::size_t lat_col = 0; // with has_gps only
  std::size_t lon_col = 0;
};

ChannelPlans plan_channels(std::span<const LdVariable> vars) {
  ChannelPlans plans;
  plans.has_gps = std::any_of(vars.begin(), vars.end(), [](const LdVariable& v) {
    return v.name == "Lat" || v.name == "Lon";
  });
  const bool has_gps = plans.has_gps;
  ColumnSet& columns = plans.columns;
  plans.lap_col = columns.value("Lap");
  plans.pct_col = columns.value("LapDistPct");
  plans.lat_col = has_gps ? columns.value("Lat") : 0;
  plans.lon_col = has_gps ? columns.value("Lon") : 0;

  for (std::size_t k = 0; k < LD_CHANNEL_COUNT; ++k) {
    const auto& spec = LD_CHANNEL_CATALOGUE[k];
    auto& plan = plans.channels[k];
    if (spec.name == "Beacon") {
      plan.rule = Rule::Beacon;
      continue;
    }
    const std::string_view source_name = ld_channel_source(spec.name);
    const auto find = [&](auto pred) {
      return std::find_if(vars.begin(), vars.end(),
                          [&](const LdVariable& v) { return v.name == source_name && pred(v); });
    };
    auto var = find([](const LdVariable& v) { return v.count == 1; });
    if (spec.rate == 360) {
      // The simulator records this channel as six sub-samples per frame.
      const auto array = find([](const LdVariable& v) { return v.count == 6; });
      if (array != vars.end()) {
        var = array;
        plan.six_elements = true;
      }
    }
    if (var != vars.end() && spec.rate >= 60) {
      plan.rule = Rule::Scalar;
      plan.source_name = var->name;
      plan.column = plan.six_elements
                        ? columns.elements(static_cast<std::size_t>(var - vars.begin()), 6)
                        : columns.value(source_name);
      plan.deferred = has_gps && (source_name == "Lat" || source_name == "Lon");
      // The velocity channels are labelled "m/s"; keep them in the unit they come in.
      if (!(spec.name.starts_with("Velocity") && var->unit == "m/s"))
        plan.units = format_ibt::unit_conversion(var->name, var->unit);
      plan.first_value_fix = source_name == "LapDist" || source_name == "LapDistPct";
      plan.factor = spec.decimals > 0 ? std::pow(10.0, spec.decimals) : 1.0;
    } else if (var == vars.end() && has_gps && is_gps_channel(spec.name)) {
      plan.rule = Rule::Gps;
    }
  }
  return plans;
}

// Stages and writes the samples of a set of channels, block by block: each channel's run is
// written once it is long enough. The first failed write stops the writing and is kept. Writers
// of different channels share nothing but the output, so each can run on a thread of its own.
class ChannelWriter {
public:
  ChannelWriter(const ChannelPlans& plans, const std::vector<std::optional<LdFieldPlace>>& places,
                const LdLayout& layout, std::uint64_t n, LdOutput& out)
      : plans_(plans), places_(places), layout_(layout), n_(n), out_(out),
        stages_(LD_CHANNEL_COUNT) {}

  // Adds channel `k` to those this writer stages.
  void add(std::size_t k) { channels_.push_back(k); }
  bool empty() const { return channels_.empty(); }

  // Stages the block's samples of this writer's channels; nothing once a write failed. A failure
  // to stage (no memory) counts as a failed write.
  void take(const LdBlock& block) noexcept {
    if (!failure_.empty())
      return;
    try {
      if (converted_.size() < block.frames)
        converted_.resize(block.frames);
      for (const std::size_t k : channels_)
        stage_channel(k, plans_.channels[k], block);
    } catch (const std::exception& e) {
      failure_ = std::string("LD 写入失败: ") + e.what();
    }
  }

  // Writes what is still staged.
  void flush_all() {
    for (const std::size_t k : channels_)
      flush(k);
  }

  // Writes `bytes` at `offset` unless an earlier write failed.
  void write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (!failure_.empty())
      return;
    if (auto ok = out_.write_at(offset, bytes); !ok)
      failure_ = ok.error();
  }

  // Writes a whole channel's bytes at once; they are final.
  void write_finished(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    write(offset, bytes);
    if (failure_.empty() && !bytes.empty())
      out_.finished(offset, bytes.size());
  }

  const std::string& failure() const { return failure_; }

private:
  void stage_channel(std::size_t k, const ChannelPlan& plan, const LdBlock& block) {
    const std::uint64_t first = block.first;
    const auto& spec = LD_CHANNEL_CATALOGUE[k];
    const auto& place = layout_.channels[k];
    // Samples per frame, and how many frames this channel exports (the last frame is not).
    const std::uint64_t per_frame = spec.rate == 360 ? 6 : 1;
    const std::uint64_t exported = place.count / per_frame;
    if (first >= exported)
      return;
    const auto take =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.frames, exported - first));
    const std::size_t lanes = plan.six_elements ? 6 : 1;
    Stage& stage = stages_[k];
    if (stage.frames > 0 &&
        (stage.first + stage.frames != first || stage.frames + take > kWriteFrames)) {
      flush(k);
    }
    if (stage.frames == 0)
      stage.first = first;
    const std::size_t frame_bytes = per_frame * spec.size;
    const auto staged = static_cast<std::size_t>(stage.frames) * frame_bytes;
    if (stage.bytes.size() < staged + take * frame_bytes)
      stage.bytes.resize(staged + take * frame_bytes);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      // Each value goes from the source to its stored form in one step: the source's 32-bit
      // float, converted in float, scaled in double and rounded.
      const std::size_t column = plan.column + lane;
      float* v = converted_.data();
      load_column(block, places_[column], column, take, v);
      apply_units(plan.units, v, take);
      // A near-zero first distance of the recording repeats the second.
      if (plan.first_value_fix && first == 0 && n_ >= 2 && take >= 2 &&
          std::abs(static_cast<double>(v[0])) < 0.001) {
        v[0] = v[1];
      }
      std::uint8_t* out = stage.bytes.data() + staged;
      std::size_t step = 1;
      std::size_t repeat = 1;
      if (plan.six_elements) {
        out += lane * spec.size;
        step = 6;
      } else if (per_frame == 6) {
        step = 6;
        repeat = 6;
      }
      if (spec.size == 2)
        store_scaled<std::int16_t>(v, take, plan.factor, out, step, repeat, spread_);
      else
        store_scaled<std::int32_t>(v, take, plan.factor, out, step, repeat, spread_);
    }
    stage.frames += take;
    if (stage.frames >= kWriteFrames || first + take == exported)
      flush(k);
  }

  void flush(std::size_t k) {
    Stage& stage = stages_[k];
    if (stage.frames == 0)
      return;
    const auto& spec = LD_CHANNEL_CATALOGUE[k];
    const auto& place = layout_.channels[k];
    const std::uint64_t frame_bytes = (spec.rate == 360 ? 6u : 1u) * spec.size;
    const std::uint64_t at = place.offset + stage.first * frame_bytes;
    const std::uint64_t length = stage.frames * frame_bytes;
    write(at, std::span(stage.bytes).first(static_cast<std::size_t>(length)));
    stage.frames = 0;
    if (!failure_.empty())
      return;
    // Everything of the channel up to here is final, but for the page its next write continues.
    const std::uint64_t end = at + length;
    const bool last = end == place.offset + place.count * spec.size;
    const std::uint64_t from = std::max(stage.finished_to, place.offset);
    const std::uint64_t to = last ? end : end / kFinishedAlign * kFinishedAlign;
    if (to > from && (last || to - from >= kFinishedRun)) {
      out_.finished(from, to - from);
      stage.finished_to = to;
    }
  }

  const ChannelPlans& plans_;
  // Per column: where its values lie in the frame records, when the source hands them over.
  const std::vector<std::optional<LdFieldPlace>>& places_;
  const LdLayout& layout_;
  const std::uint64_t n_;
  LdOutput& out_;
  std::vector<std::size_t> channels_;
  std::vector<Stage> stages_;
  // One block's values of one column, converted.
  std::vector<float> converted_;
  // One block's samples of one column before they are spread out.
  std::vector<std::uint8_t> spread_;
  std::string failure_;
};

// Below this many frames a conversion runs on the calling thread alone: starting threads would
// cost more than they save.
constexpr std::uint64_t kParallelFrames = 4 * kBlockFrames;

// Threads that stage samples when the caller leaves the choice: every core up to four.
std::size_t automatic_threads() {
  return std::clamp<std::size_t>(platform::usable_cores(), 1, 4);
}

// Takes the source's columns block by block: keeps the per-frame values the channels written
// last need (lap, lap distance, position), and hands every block to the channel writers, which
// share the planned channels out between them (the first on this thread, the others on threads
// of their own). The first failed write stops the pass and is kept.
class BlockSink {
public:
  BlockSink(const ChannelPlans& plans, std::vector<std::optional<LdFieldPlace>> places,
            const LdLayout& layout, std::uint64_t n, LdOutput& out, std::size_t threads)
      : lap_values(static_cast<std::size_t>(n), 0), pct(static_cast<std::size_t>(n), 0.0),
        lat(plans.has_gps ? static_cast<std::size_t>(n) : 0, 0.0),
        lon(plans.has_gps ? static_cast<std::size_t>(n) : 0, 0.0), plans_(plans),
        places_(std::move(places)) {
    places_.resize(plans.columns.all().size());
    // Channels go to the writer with the least work so far, the heaviest first, so that the
    // writers finish each block at about the same time.
    std::vector<std::pair<std::uint64_t, std::size_t>> work;
    for (std::size_t k = 0; k < LD_CHANNEL_COUNT; ++k) {
      const auto& plan = plans.channels[k];
      if (plan.rule != Rule::Scalar || plan.deferred)
        continue;
      const auto& spec = LD_CHANNEL_CATALOGUE[k];
      const std::uint64_t samples = spec.rate == 360 ? 6 : 1;
      work.emplace_back(samples * spec.size + (plan.six_elements ? 24 : 4), k);
    }
    threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(work.size(), 1));
    writers_.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t)
      writers_.push_back(std::make_unique<ChannelWriter>(plans, places_, layout, n, out));
    std::stable_sort(work.begin(), work.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::uint64_t> load(threads, 0);
    std::vector<std::vector<std::size_t>> shares(threads);
    for (const auto& [cost, k] : work) {
      const auto least =
          static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
      load[least] += cost;
      shares[least].push_back(k);
    }
    for (std::size_t t = 0; t < threads; ++t) {
      std::sort(shares[t].begin(), shares[t].end());
      for (const std::size_t k : shares[t])
        writers_[t]->add(k);
    }
    for (std::size_t t = 1; t < threads; ++t) {
      auto thread = platform::spawn_jthread(
          "ld-export", [this, t](const std::stop_token&) { serve(*writers_[t]); });
      if (!thread) {
        // The threads that did start and this one share the work of those that did not.
        orphans_.push_back(t);
        continue;
      }
      threads_.push_back(std::move(*thread));
    }
  }

  BlockSink(const BlockSink&) = delete;
  BlockSink& operator=(const BlockSink&) = delete;

  ~BlockSink() {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    threads_.clear(); // joins
  }

  // One block of frames. False once a write failed.
  bool take(const LdBlock& block) {
    const std::uint64_t first = block.first;
    const std::size_t frames = block.frames;
    if (!threads_.empty()) {
      {
        const std::lock_guard lock(mutex_);
        block_ = &block;
        pending_ = threads_.size();
        ++generation_;
      }
      start_.notify_all();
    }
    if (scratch_.size() < frames)
      scratch_.resize(frames);
    const auto at = static_cast<std::size_t>(first);
    double* const tmp = scratch_.data();
    load_column(block, places_[plans_.lap_col], plans_.lap_col, frames, tmp);
    for (std::size_t f = 0; f < frames; ++f)
      lap_values[at + f] = as_i32(tmp[f]);
    load_column(block, places_[plans_.pct_col], plans_.pct_col, frames, tmp);
    for (std::size_t f = 0; f < frames; ++f)
      pct[at + f] = tmp[f] * 100.0;
    if (plans_.has_gps) {
      load_column(block, places_[plans_.lat_col], plans_.lat_col, frames, lat.data() + at);
      load_column(block, places_[plans_.lon_col], plans_.lon_col, frames, lon.data() + at);
    }
    writers_[0]->take(block);
    for (const std::size_t t : orphans_)
      writers_[t]->take(block);
    if (!threads_.empty()) {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return pending_ == 0; });
      block_ = nullptr;
    }
    return failure().empty();
  }

  // Writes what is still staged.
  void flush_all() {
    for (const auto& w : writers_)
      w->flush_all();
  }

  // Writes `bytes` at `offset` unless an earlier write failed.
  void write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (failure().empty())
      writers_[0]->write(offset, bytes);
  }

  // The same for bytes that are final at once (a whole channel).
  void write_finished(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (failure().empty())
      writers_[0]->write_finished(offset, bytes);
  }

  // The first writer's failure, if any failed.
  const std::string& failure() const {
    for (const auto& w : writers_) {
      if (!w->failure().empty())
        return w->failure();
    }
    return writers_[0]->failure();
  }

  // The per-frame values kept for the channels written last.
  std::vector<std::int32_t> lap_values;
  std::vector<double> pct;
  std::vector<double> lat;
  std::vector<double> lon;

private:
  // A helper thread: stages each block handed over, until the sink ends.
  void serve(ChannelWriter& writer) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      start_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_)
        return;
      seen = generation_;
      const LdBlock& block = *block_;
      lock.unlock();
      writer.take(block);
      lock.lock();
      if (--pending_ == 0)
        done_.notify_one();
    }
  }

  const ChannelPlans& plans_;
  // Per column: where its values lie in the frame records, when the source hands them over.
  std::vector<std::optional<LdFieldPlace>> places_;
  // One block's values of one column.
  std::vector<double> scratch_;
  std::vector<std::unique_ptr<ChannelWriter>> writers_;
  // Writers whose thread could not be started, served by this thread.
  std::vector<std::size_t> orphans_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const LdBlock* block_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t pending_ = 0;
  bool quit_ = false;
  // Last, so that the threads end before what they use goes.
  std::vector<std::jthread> threads_;
};

// The channels that need every frame first: the position pair, the GPS encodings, the beacon.
void write_deferred_channels(const ChannelPlans& plans, const LdLayout& layout,
                             const LdSessionInfo& info, std::uint64_t n, BlockSink& sink) {
  // One channel's samples of the whole file.
  std::vector<std::uint8_t> scratch;
  if (plans.has_gps)
    backfill_gps(sink.lat, sink.lon);
  for (std::size_t k = 0; k < LD_CHANNEL_COUNT; ++k) {
    const auto& plan = plans.channels[k];
    const auto& spec = LD_CHANNEL_CATALOGUE[k];
    const auto& place = layout.channels[k];
    if (plan.rule == Rule::Scalar && plan.deferred) {
      const auto& pos = plan.source_name == "Lat" ? sink.lat : sink.lon;
      const auto take = std::min<std::uint64_t>(place.count, pos.size());
      scratch.resize(static_cast<std::size_t>(take) * spec.size);
      for (std::uint64_t j = 0; j < take; ++j) {
        const float v = plan.units.apply(static_cast<float>(pos[static_cast<std::size_t>(j)]));
        store_sample(scratch.data() + j * spec.size, ld_scale(v, plan.factor, spec.size),
                     spec.size);
      }
      sink.write_finished(place.offset, scratch);
    } else if (plan.rule == Rule::Gps) {
      const bool latitude = spec.name.starts_with("Latitude");
      const auto& pos = latitude ? sink.lat : sink.lon;
      scratch.resize(static_cast<std::size_t>(place.count) * spec.size);
      for (std::uint64_t j = 0; j < place.count; ++j) {
        const double v = pos[static_cast<std::size_t>(std::min<std::uint64_t>(j, n - 1))];
        std::int32_t stored = 0;
        if (spec.name.ends_with("Degrees")) {
          stored = gps_degrees(v);
        } else if (spec.name.ends_with("Minutes")) {
          stored = gps_minutes(v);
        } else {
          stored = gps_minute_fraction(v);
        }
        store_sample(scratch.data() + j * spec.size, stored, spec.size);
      }
      sink.write_finished(place.offset, scratch);
    } else if (plan.rule == Rule::Beacon) {
      const auto markers = lap_markers(sink.lap_values);
      const auto beacon = beacon_samples(markers, sink.pct, info.sector_start_pct, place.count);
      scratch.resize(beacon.size() * spec.size);
      for (std::uint64_t j = 0; j < beacon.size(); ++j) {
        store_sample(scratch.data() + j * spec.size, static_cast<std::int16_t>(beacon[j]),
                     spec.size);
      }
      sink.write_finished(place.offset, scratch);
    }
  }
}

} // namespace

std::expected<LdImage, std::string> build_ld_image(const LdFrameSource& source,
                                                   const LdSessionInfo& info,
                                                   const LdHeaderTexts& texts,
                                                   const LdStamp& stamp) {
  GL_TRY_RETURN(layout, ld_layout(source.frame_count()));
  if (layout->file_size > std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(std::string("LD 文件过大"));
  }
  LdImage image;
  image.bytes.assign(static_cast<std::size_t>(layout->file_size), 0);
  MemoryOutput out(image.bytes);
  GL_TRY_RETURN(laps, write_ld_data(source, info, texts, stamp, *layout, out));
  image.lap_values = std::move(*laps);
  return image;
}

std::expected<std::vector<std::int32_t>, std::string>
write_ld_data(const LdFrameSource& source, const LdSessionInfo& info, const LdHeaderTexts& texts,
              const LdStamp& stamp, const LdLayout& layout, LdOutput& out, std::size_t threads) {
  GL_RETURN_IF_ERROR(write_head(texts, stamp, layout, out));
  const std::uint64_t n = source.frame_count();
  const ChannelPlans plans = plan_channels(source.variables());
  if (threads == 0)
    threads = n >= kParallelFrames ? automatic_threads() : 1;
  BlockSink sink(plans, source.places(plans.columns.all()), layout, n, out, threads);
  if (n > 0) {
    GL_TRY_RETURN(read, source.read_blocks(plans.columns.all(), kBlockFrames,
                                           [&](const LdBlock& block) { return sink.take(block); }));
    sink.flush_all();
    if (!sink.failure().empty())
      return std::unexpected(sink.failure());
  }
  write_deferred_channels(plans, layout, info, n, sink);
  if (!sink.failure().empty())
    return std::unexpected(sink.failure());
  return std::move(sink.lap_values);
}

} // namespace gridlune::format_ld

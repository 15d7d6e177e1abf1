/*
 * Builds LD images from in-memory recordings and reads them back through the file's own record
 * table, so that layout, scaling and derived channels are checked as a reader of the file would
 * meet them. Most image tests fill a MemorySource, pass it to build() and wrap the resulting bytes
 * in an LdView, which finds samples by channel name. The layout, GPS, lap marker and beacon
 * functions are also called directly with small hand-worked cases. Throughout, n frames yield n -
 * 1 samples at 60 Hz, which is why sources hold one frame more than the samples a test reads.
 */
#include "format_ld/ld_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "catalogue_position.hpp"
#include "format_ld/header.hpp"
#include "format_ld/lap_markers.hpp"
#include "memory_source.hpp"

namespace gridlune::format_ld {
namespace {

using test::MemorySource;

using test::position_of;

// Reads the file as the record table describes it (independently of the writer's layout).
struct LdView {
  // Borrows the bytes, so the LdImage has to outlive the view; the tests keep it in a named local
  // for that reason.
  std::span<const std::uint8_t> b;
  // Copies instead of casting the pointer because sample data need not be aligned: an odd number
  // of 16-bit samples leaves the following 32-bit channel on an address divisible only by two. The
  // result is in the host's byte order.
  std::uint32_t u32(std::size_t at) const {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  std::uint16_t u16(std::size_t at) const {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
  }
  // Stops at the first zero byte. If the field is full and has none, find() gives npos and
  // substr() keeps the whole width.
  std::string text(std::size_t at, std::size_t width) const {
    std::string s(reinterpret_cast<const char*>(b.data() + at), width);
    return s.substr(0, s.find('\0'));
  }
  // Records are 124 bytes each and start right after the header. With 365 of them the table ends
  // at 13,384 + 365 × 124 = 58,644, which is where the sample data begins.
  std::size_t record(std::size_t k) const { return 13'384 + 124 * k; }
  std::uint32_t count(std::size_t k) const { return u32(record(k) + 12); }
  // Sample j of channel k, signed, by the record's size field.
  std::int64_t sample(std::size_t k, std::size_t j) const {
    // The start offset comes from byte 8 of the record and the stride from its size field at byte
    // 20. Nothing checks j, so it must be below count(k); beyond that the read lands in the next
    // channel's samples or past the file.
    const std::size_t at = u32(record(k) + 8) + j * u16(record(k) + 20);
    // The cast to int16_t extends the sign, so a stored 0xE000 comes back as -8,192. Beacon checks
    // cast such values back to uint16_t before comparing.
    if (u16(record(k) + 20) == 2)
      return static_cast<std::int16_t>(u16(at));
    return static_cast<std::int32_t>(u32(at));
  }
  // Some catalogue names appear twice, such as "Gear"; occurrence selects the entry, counting from
  // 0.
  std::int64_t sample(std::string_view name, std::size_t j, int occurrence = 0) const {
    return sample(position_of(name, occurrence), j);
  }
};

// Common path from source to image, with a fixed date and time so that header checks can expect
// exact text. An empty driver replaces all four texts, so a test that cares about any of them must
// name a driver too.
LdImage build(const MemorySource& source, LdSessionInfo info = {}, LdHeaderTexts texts = {}) {
  if (texts.driver.empty())
    texts = {"Driver", "car", "Venue", "Race"};
  auto image = build_ld_image(source, info, texts, {"17/12/2026", "03:04:05"});
  // The streamed error() is evaluated only when the expectation fails, which is when the result
  // holds an error. The failure does not end the test, hence the empty image returned below.
  EXPECT_TRUE(image.has_value()) << image.error();
  return image ? std::move(*image) : LdImage{};
}

// The last frame is not exported, so 13 frames give 12 samples at 60 Hz, 12 / 12 = 1 at 5 Hz and
// 12 × 6 = 72 at 360 Hz. Zero frames and one frame both give none, and the count must not wrap
// below zero. The file is then 58,648 bytes: the table's end at 58,644 plus the single four-byte
// "Fuel Density" sample.
TEST(LdLayout, CountsPerRateForSmallFrameCounts) {
  struct Case {
    std::uint64_t n;
    std::uint64_t at60, at5, at360, fuel_density;
    std::uint64_t size;
  };
  // 295 × 4 + 61 × 2 = 1,302 bytes per 60 Hz frame, plus the 5 Hz and 360 Hz channels.
  const Case cases[] = {
      {0, 0, 0, 0, 1, 58'648},
      {1, 0, 0, 0, 1, 58'648},
      {13, 12, 1, 72, 1, 58'648 + 12 * 1'302 + 2 + 72 * 4},
      {25, 24, 2, 144, 1, 58'648 + 24 * 1'302 + 4 + 144 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const auto layout = ld_layout(c.n);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->file_size, c.size);
    for (std::size_t k = 0; k < LD_CHANNEL_COUNT; ++k) {
      const auto& spec = LD_CHANNEL_CATALOGUE[k];
      // The placeholder test comes first because such an entry has no samples whatever its rate
      // says. Entries with none of the three rates end up with zero, except "Fuel Density" with
      // its one sample.
      const std::uint64_t want = is_placeholder(spec)          ? 0
                                 : spec.rate == 60             ? c.at60
                                 : spec.rate == 5              ? c.at5
                                 : spec.rate == 360            ? c.at360
                                 : spec.name == "Fuel Density" ? c.fuel_density
                                                               : 0;
      EXPECT_EQ(layout->channels[k].count, want) << spec.name;
    }
    // Each channel's samples start where the previous channel's end.
    std::uint64_t at = 58'644;
    // A channel without samples takes no room, so it shares its offset with the channel after it.
    for (std::size_t k = 0; k < LD_CHANNEL_COUNT; ++k) {
      EXPECT_EQ(layout->channels[k].offset, at) << k;
      at += layout->channels[k].count * sample_bytes(LD_CHANNEL_CATALOGUE[k]);
    }
  }
}

TEST(LdLayout, RefusesRecordingsBeyondThe32BitOffsets) {
  // A frame costs about 1,302 + 6 × 4 = 1,326 bytes plus a sixth of a byte for 5 Hz. Three million
  // frames come to roughly 3.98 GB, still under the 4.29 GB a 32-bit offset can reach; four
  // million need about 5.3 GB.
  EXPECT_TRUE(ld_layout(3'000'000).has_value());
  const auto huge = ld_layout(4'000'000);
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().find("LD 文件过大"), std::string::npos);
  // At this count a plain 64-bit multiplication by the bytes per frame would wrap and could look
  // small, so the refusal has to hold for it as well.
  EXPECT_FALSE(ld_layout(std::numeric_limits<std::uint64_t>::max()).has_value());
}

TEST(LdImage, RecordsLinkAndDescribeTheirChannels) {
  MemorySource source(13);
  const auto image = build(source);
  const LdView v{image.bytes};
  ASSERT_EQ(image.bytes.size(), 58'648u + 12 * 1'302 + 2 + 72 * 4);
  EXPECT_EQ(v.u32(8), 13'384u);
  EXPECT_EQ(v.u32(12), 58'644u);
  EXPECT_EQ(v.u16(86), 365);
  EXPECT_EQ(v.u16(88), 365);
  // Running position of the next channel's samples. It advances by the count stored in the record,
  // not by ld_layout(), so the table is checked for consistency with itself.
  std::uint64_t data = 58'644;
  for (std::size_t k = 0; k < LD_CHANNEL_COUNT; ++k) {
    const auto& spec = LD_CHANNEL_CATALOGUE[k];
    const std::size_t r = v.record(k);
    SCOPED_TRACE(spec.name);
    // Records form a doubly linked list of absolute file offsets, with 0 closing both ends. Record
    // 1 at 13,508, for instance, points back to 13,384 and on to 13,632.
    EXPECT_EQ(v.u32(r), k == 0 ? 0u : v.record(k - 1));
    EXPECT_EQ(v.u32(r + 4), k == 364 ? 0u : v.record(k + 1));
    EXPECT_EQ(v.u32(r + 8), data);
    EXPECT_EQ(v.u16(r + 16), spec.id);
    EXPECT_EQ(v.u16(r + 18), spec.kind);
    EXPECT_EQ(v.u16(r + 20), spec.size);
    EXPECT_EQ(v.u16(r + 22), spec.rate);
    EXPECT_EQ(v.u16(r + 24), 0);
    EXPECT_EQ(v.u16(r + 26), 1);
    EXPECT_EQ(v.u16(r + 28), 1);
    EXPECT_EQ(v.u16(r + 30), spec.decimals);
    EXPECT_EQ(v.text(r + 32, 32), spec.name);
    // The short name is simply the first eight bytes of the full name.
    EXPECT_EQ(v.text(r + 64, 8), spec.name.substr(0, 8));
    EXPECT_EQ(v.text(r + 72, 12), spec.unit);
    for (std::size_t i = 84; i < 124; ++i)
      EXPECT_EQ(image.bytes[r + i], 0);
    data += v.count(k) * sample_bytes(spec);
  }
  // After the last channel the running position must equal the file size, which rules out gaps and
  // trailing bytes.
  EXPECT_EQ(data, image.bytes.size());
  // A name of exactly 32 bytes fills its field without a terminator.
  const std::size_t longest = position_of("SteeringWheelPctTorqueSignStops");
  EXPECT_EQ(v.text(v.record(longest) + 32, 32), "SteeringWheelPctTorqueSignStops");
}

// With no frames the image is just header, table and the one fixed sample, so the header texts can
// be checked alone.
TEST(LdImage, HeaderTextsAreLatin1CutAndPadded) {
  MemorySource source(0);
  const std::string seventy(70, 'D');
  const auto image = build(source, {}, {seventy, "V\xC3\xA9hicule \xE5\xBC\xA0", "Spa", "Race"});
  const LdView v{image.bytes};
  EXPECT_EQ(image.bytes.size(), 58'648u);
  EXPECT_EQ(v.text(94, 16), "17/12/2026");
  EXPECT_EQ(v.text(126, 16), "03:04:05");
  // Compares the raw 64 bytes: the 70 letters are cut to fill the field from 158 to 221, leaving
  // no room for a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.bytes.data() + 158), 64),
            std::string(64, 'D'));
  EXPECT_EQ(image.bytes[222], 'V'); // the vehicle field starts right after a full driver field
  // The two UTF-8 bytes of the accented letter become one, and the three bytes of the CJK
  // character become a single question mark.
  EXPECT_EQ(v.text(222, 64), "V\xE9hicule ?");
  EXPECT_EQ(v.text(350, 64), "Spa");
  EXPECT_EQ(v.text(1'762, 64), ""); // the session type does not go into the header
  // "Fuel Density" keeps its one zero sample.
  EXPECT_EQ(v.count(position_of("Fuel Density")), 1u);
  EXPECT_EQ(v.sample("Fuel Density", 0), 0);
}

// Each case follows one value through unit conversion, multiplication by 10^decimals and the clamp
// to the sample's width.
TEST(LdImage, ScalesConvertedValuesByDecimals) {
  struct Case {
    std::string channel;  // catalogue entry
    std::string variable; // source variable
    std::string unit;     // source unit
    double value;         // raw source value
    std::int64_t stored;
    std::int64_t tolerance = 0; // for factors that are not exact in 32-bit floats
  };
  // Speed 41.25 with 7 decimals is stored as 412,500,000. WindDir 1 rad first becomes 57.29578
  // degrees and then, with 6 decimals, 57,295,780. SessionUniqueID 70,000 exceeds 16 bits and
  // stops at 32,767, while VelocityY 25 with 8 decimals would be 2,500,000,000 and stops at the
  // 32-bit maximum.
  const Case cases[] = {
      {"Speed", "Speed", "m/s", 41.25, 412'500'000},
      {"Ground Speed", "Speed", "m/s", 41.25, 412'500'000},
      {"RPM", "RPM", "revs/min", 7'234.5, 723'450'000},
      {"Engine RPM", "RPM", "revs/min", 7'234.5, 723'450'000},
      {"Throttle", "Throttle", "%", 0.5, 500'000'000},             // × 100, 7 decimals
      {"Throttle Position", "Throttle", "%", 0.5, 50'000'000},     // × 100, 6 decimals
      {"LatAccel", "LatAccel", "m/s^2", 9.80665, 100'000'000, 20}, // into G
      {"G Force Lat", "LatAccel", "m/s^2", -9.80665, -100'000'000, 20},
      {"Lon", "Lon", "deg", 25.0, 250'000'000}, // 7 decimals: no saturation
      {"Lat", "Lat", "deg", -33.5, -335'000'000},
      {"Gear", "Gear", "", 3, 3},
      {"Lap", "Lap", "", 4, 4},
      {"Skies", "Skies", "", 2, 200},                             // × 100 into a 16-bit sample
      {"SessionUniqueID", "SessionUniqueID", "", 70'000, 32'767}, // 16-bit saturation
      {"LapDeltaToBestLap", "LapDeltaToBestLap", "s", -1e30, -2'147'483'647 - 1},
      {"AirTemp", "AirTemp", "C", std::nan(""), 0},
      {"OilTemp", "OilTemp", "F", 212, 1'000'000'000}, // Fahrenheit into C
      {"Pitch", "Pitch", "rad", 0.125, 12'500'000},
      {"WindDir", "WindDir", "rad", 1.0, 57'295'780}, // "deg": the reader converts
      {"Tyre Pres FL", "LFpressure", "psi", 10, 68'947'568, 10},
      {"Fuel Level", "FuelLevel", "l", 0.25, 2'500'000},
      {"VelocityX", "VelocityX", "m/s", 12.5, 125'000'000}, // kept in m/s
      {"VelocityY", "VelocityY", "m/s", -2.5, -250'000'000},
      {"VelocityY", "VelocityY", "m/s", 25.0, 2'147'483'647}, // 8 decimals saturate
      {"VelocityZ", "VelocityZ", "km/h", 36, 2'147'483'647},  // other units as converted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    // Three equal frames give two exported samples, both of which are checked below.
    MemorySource source(3);
    source.scalar(c.variable, c.unit, {c.value, c.value, c.value});
    const auto image = build(source);
    const LdView v{image.bytes};
    const auto stored = static_cast<double>(c.stored);
    const auto tolerance = static_cast<double>(c.tolerance);
    EXPECT_NEAR(static_cast<double>(v.sample(c.channel, 0)), stored, tolerance);
    EXPECT_NEAR(static_cast<double>(v.sample(c.channel, 1)), stored, tolerance);
  }
}

// Long runs of values that test the rounding, the clamp and NaN at every position of a run (the
// samples are scaled several at a time): each stored sample is the value as a 32-bit float,
// times 10^decimals in double, NaN as 0, clamped to the sample's range and rounded half away
// from zero.
TEST(LdImage, ScalesEveryValueOfALongRunByTheSameRule) {
  const double inf = std::numeric_limits<double>::infinity();
  // Mixes exact halves, values just below a half, infinities, NaN, negative zero and numbers
  // around the 16-bit and 32-bit limits. 2147483520 is the largest 32-bit float below 2^31.
  const double values[] = {
      2.5,      -2.5,         3.5,       -0.5,     0.5,    0.49999997,   -0.49999997,   1e10,
      -1e10,    std::nan(""), inf,       -inf,     -0.0,   2147483520.0, -2147483648.0, 327.675,
      -327.685, 400,          -400,      0.005,    -0.015, 1.4999999,    123.456,       -98.765,
      7,        65'535.5,     -32'768.5, 32'767.4, 1.5e-7, -2.5e-7};
  struct Case {
    std::string channel; // catalogue entry
    std::string variable;
    std::string unit; // one the reader keeps as it is
  };
  const Case cases[] = {
      {"Gear", "Gear", ""},                       // 16-bit, no decimals
      {"SessionUniqueID", "SessionUniqueID", ""}, // 16-bit, no decimals
      {"LapBestNLapLap", "LapBestNLapLap", ""},   // 32-bit, no decimals
      {"MemPageFaultSec", "MemPageFaultSec", ""}, // 32-bit, 3 decimals
      {"Speed", "Speed", "m/s"},                  // 32-bit, 7 decimals
  };
  constexpr std::size_t kFrames = 71; // runs of several lengths, a tail at the end
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    const auto& spec = LD_CHANNEL_CATALOGUE[position_of(c.channel)];
    const double factor = spec.decimals > 0 ? std::pow(10.0, spec.decimals) : 1.0;
    // The limits are held in double because 2,147,483,647 has no exact 32-bit float; in float it
    // would round up to 2^31, outside the sample's range.
    const double lo = spec.size == 2 ? -32'768.0 : -2'147'483'648.0;
    const double hi = spec.size == 2 ? 32'767.0 : 2'147'483'647.0;
    // Shifting the start by 0 to 3 puts each value at different positions within a batch, so a
    // fault in a single slot cannot hide. The 30 values repeat to fill the 71 frames.
    for (std::size_t shift = 0; shift < 4; ++shift) {
      std::vector<double> run(kFrames);
      for (std::size_t f = 0; f < kFrames; ++f)
        run[f] = values[(f + shift) % std::size(values)];
      MemorySource source(kFrames);
      source.scalar(c.variable, c.unit, run);
      const auto image = build(source);
      const LdView v{image.bytes};
      for (std::size_t f = 0; f + 1 < kFrames; ++f) {
        // Narrowing to float before scaling changes the result and must stay in this order:
        // 123.456 becomes 123.45600128, which with 7 decimals gives 1,234,560,013 instead of
        // 1,234,560,000.
        double x = static_cast<double>(static_cast<float>(run[f])) * factor;
        // NaN is replaced before the clamp, since it compares false with both bounds and would
        // pass through to an undefined integer conversion. Clamping before rounding keeps the
        // rounded value in range too.
        x = std::isnan(x) ? 0.0 : std::clamp(x, lo, hi);
        ASSERT_EQ(v.sample(c.channel, f), static_cast<std::int64_t>(std::round(x)))
            << "frame " << f << ", value " << run[f];
      }
    }
  }
}

// One source variable can feed several entries: "Gear" and "VelocityX" are listed twice under the
// same name, while Pitch also fills two entries with names of their own.
TEST(LdImage, BothEntriesOfAPairCarryTheSameData) {
  MemorySource source(4);
  source.scalar("Gear", "", {1, 2, 3, 4}).scalar("VelocityX", "m/s", {1, 2, 3, 4});
  source.scalar("Pitch", "rad", {0.1, 0.2, 0.3, 0.4});
  const auto image = build(source);
  const LdView v{image.bytes};
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(v.sample("Gear", j, 0), static_cast<std::int64_t>(j + 1));
    EXPECT_EQ(v.sample("Gear", j, 1), static_cast<std::int64_t>(j + 1));
    EXPECT_EQ(v.sample("VelocityX", j, 0), v.sample("VelocityX", j, 1));
    EXPECT_EQ(v.sample("Pitch", j), v.sample("Gyro - Pitch Angle", j));
    EXPECT_EQ(v.sample("Pitch", j), v.sample("Gyro Pitch Angle", j));
  }
  EXPECT_EQ(v.count(position_of("Gear")), 3u); // the last frame is not exported
}

// A four-element array named "Speed" is ignored, yet the channel keeps its samples and they stay
// zero. A matching source name does not give a sample count to "Damper Pos FL", nor a value to
// "Fuel Density".
TEST(LdImage, OnlyScalarSourcesFeedChannels) {
  MemorySource source(3);
  source.array("Speed", "m/s", 4, {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}});
  source.scalar("Fuel Density", "kg/l", {0.75, 0.75, 0.75});
  source.scalar("Damper Pos FL", "m", {1, 1, 1});
  const auto image = build(source);
  const LdView v{image.bytes};
  EXPECT_EQ(v.sample("Speed", 0), 0);
  EXPECT_EQ(v.sample("Fuel Density", 0), 0); // rate 0: never filled
  EXPECT_EQ(v.count(position_of("Damper Pos FL")), 0u);
}

// The first LapDist, 0.0004 m, counts as near zero and is replaced by the following 12.5, stored
// with 5 decimals as 1,250,000. Later samples are kept, as the 13 m at index 2 shows.
TEST(LdImage, LapDistanceNearZeroAtTheStartRepeatsTheNextValue) {
  MemorySource source(4);
  source.scalar("LapDist", "m", {0.0004, 12.5, 13, 14});
  source.scalar("LapDistPct", "%", {0.000005, 0.25, 0.26, 0.27});
  const auto image = build(source);
  const LdView v{image.bytes};
  EXPECT_EQ(v.sample("LapDist", 0), 1'250'000);
  EXPECT_EQ(v.sample("LapDist", 1), 1'250'000);
  EXPECT_EQ(v.sample("Lap Distance", 0), 1'250'000);
  EXPECT_EQ(v.sample("LapDistPct", 0), 250'000'000); // compared after the conversion to %
  EXPECT_EQ(v.sample("LapDist", 2), 1'300'000);
}

// Three frames export two, each with six samples, hence 12. An array supplies them in order, so
// its third row does not appear; a scalar has its value repeated six times.
TEST(LdImage, SteeringTorqueCarriesSixSamplesPerFrame) {
  {
    MemorySource source(3);
    source.array("SteeringWheelTorque_ST", "N*m", 6,
                 {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, {13, 14, 15, 16, 17, 18}});
    const auto image = build(source);
    const LdView v{image.bytes};
    ASSERT_EQ(v.count(position_of("SteeringWheelTorque_ST")), 12u);
    for (std::size_t j = 0; j < 12; ++j) {
      EXPECT_EQ(v.sample("SteeringWheelTorque_ST", j),
                static_cast<std::int64_t>(j + 1) * 10'000'000);
    }
  }
  {
    MemorySource source(3);
    source.scalar("SteeringWheelTorque_ST", "N*m", {1.5, -2, 9});
    const auto image = build(source);
    const LdView v{image.bytes};
    for (std::size_t j = 0; j < 12; ++j) {
      EXPECT_EQ(v.sample("SteeringWheelTorque_ST", j), j < 6 ? 15'000'000 : -20'000'000) << j;
    }
  }
}

TEST(LdGps, DegreesMinutesAndFraction) {
  struct Case {
    double v;
    std::int16_t degrees, minutes;
    std::int32_t fraction;
  };
  const Case cases[] = {
      {-33.5125, -33, 30, 450'000'000},
      {47.2197, 47, 13, 109'200'000},
      {0.0, 0, 0, 0},
      {-0.5, 0, 30, 0},
      {179.999, 179, 59, 564'000'000},
      {100'000.25, static_cast<std::int16_t>(100'000 & 0xFFFF), 15, 0},
      {std::nan(""), 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(gps_degrees(c.v), c.degrees);
    EXPECT_EQ(gps_minutes(c.v), c.minutes);
    EXPECT_NEAR(gps_minute_fraction(c.v), c.fraction, 2);
  }
}

// Frames 0 to 49 hold latitude and longitude 0, meaning no fix. They take the position of frame
// 50, so samples 0 to 50 are all alike and movement first shows at 51.
TEST(LdGps, FirstFramesWithoutFixTakeTheFirstPosition) {
  MemorySource source(60);
  std::vector<double> lat(60, 0.0), lon(60, 0.0);
  for (std::size_t i = 50; i < 60; ++i) {
    lat[i] = -33.5125 + 0.001 * static_cast<double>(i - 50);
    lon[i] = 151.25;
  }
  source.scalar("Lat", "deg", lat).scalar("Lon", "deg", lon);
  const auto image = build(source);
  const LdView v{image.bytes};
  for (std::size_t j = 0; j <= 50; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(v.sample("Lat", j), -335'125'008); // the value passes through a 32-bit float
    EXPECT_EQ(v.sample("Lon", j), 1'512'500'000);
    EXPECT_EQ(v.sample("Latitude Degrees", j), -33);
    EXPECT_EQ(v.sample("Latitude Minutes", j), 30);
    // The split channels are worked out from the double. Going through the 32-bit float used for
    // "Lat" would move this fraction by about 27,000, far outside the tolerance of 2.
    EXPECT_NEAR(static_cast<double>(v.sample("Latitude Minute - fraction", j)), 450'000'000, 2);
    EXPECT_EQ(v.sample("Longitude Degrees", j), 151);
    EXPECT_EQ(v.sample("Longitude Minutes", j), 15);
  }
  // Near 33 degrees adjacent 32-bit floats lie about 38 stored units apart, so rounding can be off
  // by 19; the tolerance of 20 covers that.
  EXPECT_NEAR(static_cast<double>(v.sample("Lat", 51)), -335'115'000, 20);
  EXPECT_EQ(v.count(position_of("Latitude Degrees")), 59u);
}

// Missing position variables are not an error: the channel still has its four samples, all zero.
TEST(LdGps, ChannelsStayZeroWithoutPositionVariables) {
  MemorySource source(5);
  const auto image = build(source);
  const LdView v{image.bytes};
  for (std::size_t j = 0; j < 4; ++j)
    EXPECT_EQ(v.sample("Latitude Degrees", j), 0);
}

// A marker is the index of a frame whose lap differs from the one before, provided the earlier lap
// is not negative. In {0, -1, 0, 1} the drop at index 1 counts, the return from -1 at index 2 does
// not, and the step at index 3 does. A single frame or an empty list has nothing to compare and
// gives no markers.
TEST(LdLapMarkers, ChangesFromNonNegativeLaps) {
  struct Case {
    std::vector<std::int32_t> laps;
    std::vector<std::uint64_t> markers;
  };
  const Case cases[] = {
      {{-1, -1, 0, 0, 1}, {4}}, {{0, 1, 2, 2, 3}, {1, 2, 4}}, {{5}, {}}, {{}, {}},
      {{0, -1, 0, 1}, {1, 3}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lap_markers(c.laps), c.markers);
}

// A crossing at frame f belongs to 5 Hz sample f / 12, so frame 120 is sample 10. Its code takes
// three consecutive samples, beginning with 0xE000.
TEST(LdBeacon, MarksLapCrossingsWithTheirCode) {
  // 200 frames, one lap change at frame 120 (sample 10); no sector starts: 56 elsewhere.
  std::vector<double> pct(200, 50.0);
  const std::vector<std::uint64_t> laps = {120};
  const auto beacon = beacon_samples(laps, pct, {}, 16);
  ASSERT_EQ(beacon.size(), 16u);
  for (std::size_t j = 0; j < 16; ++j) {
    const std::uint16_t want = j == 10 ? 0xE000 : j == 11 ? 0x8001 : j == 12 ? 16'512 : 56;
    EXPECT_EQ(beacon[j], want) << j;
  }
}

TEST(LdBeacon, SectorCrossingsAndTheSecondSectorStart) {
  // Lap distance climbs 1 % per frame from 0; sectors start at 0 %, 30 % and 70 %.
  std::vector<double> pct(120);
  // The value falls back to 0 at frame 100, the same frame as the lap marker.
  for (std::size_t i = 0; i < pct.size(); ++i)
    pct[i] = static_cast<double>(i % 100);
  const std::vector<double> sectors = {0.0, 30.0, 70.0};
  const std::vector<std::uint64_t> laps = {100};
  // Nine samples leave space for only the first word of the lap's code at index 8; the rest is
  // dropped instead of being written past the end.
  const auto beacon = beacon_samples(laps, pct, sectors, 9);
  // Crossings: 30 % at frame 30 (sample 2), 70 % at frame 70 (sample 5), the lap at frame 100
  // (sample 8). Before the second sector start the filler is 100, after it 56.
  const std::vector<std::uint16_t> want = {100,    100,    0xE000, 0x8001, 16'504,
                                           0xE000, 0x8002, 16'507, 0xE000};
  EXPECT_EQ(beacon, want);
}

// Frames 13 and 14 both fall into sample 1 and count as one crossing. The next, at frame 30,
// starts in sample 2 and overwrites the remainder of the first code, which is why 0x8001 does not
// appear and the second word is 0x8002. The longer run shows the words that a count of 3 cuts off.
TEST(LdBeacon, OneCodePerSampleIndex) {
  std::vector<double> pct(40, 0.0);
  const std::vector<std::uint64_t> laps = {13, 14, 30}; // 13 and 14 share sample 1
  const auto beacon = beacon_samples(laps, pct, {}, 3);
  EXPECT_EQ(beacon, (std::vector<std::uint16_t>{56, 0xE000, 0xE000}));
  const auto longer = beacon_samples(laps, pct, {}, 5);
  EXPECT_EQ(longer, (std::vector<std::uint16_t>{56, 0xE000, 0xE000, 0x8002, 16'504}));
}

// Runs the beacon from end to end: the lap change is found in the "Lap" variable, with no lap
// distance or sectors supplied, and gives the same codes as the direct call above.
TEST(LdImage, BeaconFollowsTheLapChannel) {
  MemorySource source(200);
  std::vector<double> lap(200, 0.0);
  for (std::size_t i = 120; i < 200; ++i)
    lap[i] = 1;
  source.scalar("Lap", "", lap);
  const auto image = build(source);
  const LdView v{image.bytes};
  ASSERT_EQ(v.count(position_of("Beacon")), 16u);
  // The cast undoes the sign extension in sample(); the values at 12 and 0 lie below 0x8000 and
  // need none.
  EXPECT_EQ(static_cast<std::uint16_t>(v.sample("Beacon", 10)), 0xE000);
  EXPECT_EQ(static_cast<std::uint16_t>(v.sample("Beacon", 11)), 0x8001);
  EXPECT_EQ(v.sample("Beacon", 12), 16'512);
  EXPECT_EQ(v.sample("Beacon", 0), 56);
  EXPECT_EQ(image.lap_values[120], 1);
}

TEST(LdImage, ReadsTheFramesOnce) {
  MemorySource source(10'000);
  source.scalar("Speed", "m/s", std::vector<double>(10'000, 1.0));
  const auto image = build(source);
  // All channels have to be filled in a single pass over the source, so a second read added for
  // some derived channel would fail here.
  EXPECT_EQ(source.reads(), 1);
  const LdView v{image.bytes};
  // Index 9,998 is the last exported sample of 10,000 frames, so the tail of the run is covered as
  // well.
  EXPECT_EQ(v.sample("Speed", 9'998), 10'000'000); // across block boundaries
  EXPECT_EQ(v.sample("Speed", 4'096), 10'000'000);
}

} // namespace
} // namespace gridlune::format_ld

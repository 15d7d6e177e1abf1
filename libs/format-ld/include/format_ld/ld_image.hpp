#pragma once
// The LD file built in memory: header, channel records, then each channel's samples.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "format_ld/catalogue.hpp"
#include "format_ld/ld_source.hpp"

namespace gridlune::format_ld {

// Samples a channel holds for n frames: 0 for placeholders, floor((n − 1) / 12) at 5 Hz, n − 1
// at 60 Hz, 6 × (n − 1) at 360 Hz, 1 for the one rate-0 entry ("Fuel Density"), else 0.
std::uint64_t ld_sample_count(const LdChannelSpec& spec, std::uint64_t n);

struct LdChannelPlace {
  std::uint64_t count = 0;
  std::uint64_t offset = 0; // absolute file offset of the first sample
};

struct LdLayout {
  std::array<LdChannelPlace, LD_CHANNEL_COUNT> channels{};
  std::uint64_t file_size = 0;
};

// Fails when a sample offset or count would not fit the records' 32-bit fields.
std::expected<LdLayout, std::string> ld_layout(std::uint64_t n);

// value × factor rounded half away from zero, NaN 0, saturated to the 16- or 32-bit range.
std::int32_t ld_scale(double value, double factor, std::uint16_t size) noexcept;

// The three GPS encodings of a position in degrees: whole degrees (sign kept, low 16 bits),
// whole minutes, and the seconds within the minute × 10^7.
std::int16_t gps_degrees(double v) noexcept;
std::int16_t gps_minutes(double v) noexcept;
std::int32_t gps_minute_fraction(double v) noexcept;

// Until the first frame whose position is off (0, 0) by more than 0.0001°, every frame takes
// that frame's position.
void backfill_gps(std::span<double> lat, std::span<double> lon) noexcept;

// The 5 Hz beacon: 0xE000 at a lap or sector crossing, the crossing's running code after it,
// then 16,500 + (j mod 200); in between 100 or 56 depending on the second sector start.
std::vector<std::uint16_t> beacon_samples(std::span<const std::uint64_t> lap_markers,
                                          std::span<const double> pct,
                                          std::span<const double> sector_starts,
                                          std::uint64_t count);

struct LdHeaderTexts {
  std::string driver;
  std::string vehicle;
  std::string venue;
  std::string session_type; // sidecar only
};

struct LdStamp {
  std::string date; // "%d/%m/%Y"
  std::string time; // "%H:%M:%S"
};

struct LdImage {
  std::vector<std::uint8_t> bytes;
  std::vector<std::int32_t> lap_values; // per frame, for the sidecar's laps
};

// Where the LD bytes go, by position. Bytes never written must read as zero. write_at may be
// called from several threads at once, never for overlapping ranges.
class LdOutput {
public:
  virtual ~LdOutput() = default;
  virtual std::expected<void, std::string> write_at(std::uint64_t offset,
                                                    std::span<const std::uint8_t> bytes) = 0;
  // The bytes of [offset, offset + length) are final: no later write_at touches them. An output
  // on disk may start storing them while the rest is still being made. May be called from
  // several threads at once.
  virtual void finished(std::uint64_t /*offset*/, std::uint64_t /*length*/) noexcept {}
};

// Writes the LD file described by `layout` (= ld_layout(source.frame_count())) through `out`:
// the header and records first, then the samples channel by channel per block of frames, so
// that no whole-file buffer is needed. Returns the per-frame lap numbers (for the sidecar).
// `threads` threads (this one included) share the channels out; 0 leaves the choice to the
// writer (one for short recordings, else one per core up to four). The bytes written are the
// same for any number.
std::expected<std::vector<std::int32_t>, std::string>
write_ld_data(const LdFrameSource& source, const LdSessionInfo& info, const LdHeaderTexts& texts,
              const LdStamp& stamp, const LdLayout& layout, LdOutput& out, std::size_t threads = 0);

// The whole file in memory: write_ld_data into a zero-filled buffer.
std::expected<LdImage, std::string> build_ld_image(const LdFrameSource& source,
                                                   const LdSessionInfo& info,
                                                   const LdHeaderTexts& texts,
                                                   const LdStamp& stamp);

} // namespace gridlune::format_ld

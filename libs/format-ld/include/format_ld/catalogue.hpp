#pragma once
// The fixed channel set of every LD file this program writes, and the simulator variables
// that feed the channels named in the analysis software's own style.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace gridlune::format_ld {

// One channel of every LD file. `size` is the bytes per sample (2 or 4), or 5 for a
// placeholder that never holds samples; a sample stores value × 10^decimals.
struct LdChannelSpec {
  std::string_view name; // record name and default source variable
  std::string_view unit; // at most 8 characters
  std::uint16_t id;
  std::uint16_t kind; // 0, 3 or 5; copied into the record, never used to pick the encoding
  std::uint16_t size;
  std::uint16_t rate; // samples per second: 0, 1, 5, 60 or 360
  std::uint16_t decimals;
};

// The size that marks a placeholder channel: it has a record but never holds samples.
inline constexpr std::uint16_t kLdPlaceholderSize = 5;

// True for a placeholder channel.
constexpr bool is_placeholder(const LdChannelSpec& spec) noexcept {
  return spec.size == kLdPlaceholderSize;
}

// Bytes per stored sample: 0 for a placeholder.
constexpr std::uint64_t sample_bytes(const LdChannelSpec& spec) noexcept {
  return is_placeholder(spec) ? 0 : spec.size;
}

struct LdChannelAlias {
  std::string_view ld_name;
  std::string_view source;
};

inline constexpr std::size_t LD_CHANNEL_COUNT = 365;

// In record order (ascending byte order of the names; "Gear" and the three "Velocity" names
// occur twice and both entries of a pair carry the same data).
extern const std::array<LdChannelSpec, LD_CHANNEL_COUNT> LD_CHANNEL_CATALOGUE;

// Searched by exact name; every LD name occurs once.
extern const std::array<LdChannelAlias, 60> LD_CHANNEL_ALIASES;

// The simulator variable a channel takes its data from: its alias source, else its own name.
std::string_view ld_channel_source(std::string_view ld_name);

} // namespace gridlune::format_ld

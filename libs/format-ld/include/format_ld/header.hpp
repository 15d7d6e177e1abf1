#pragma once
// The fixed head of every LD file: a 13,384-byte header, then 365 channel records of 124 bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gridlune::format_ld {

inline constexpr std::size_t LD_HEADER_SIZE = 13'384;
inline constexpr std::size_t LD_RECORD_SIZE = 124;
inline constexpr std::size_t LD_FIRST_RECORD = LD_HEADER_SIZE;
inline constexpr std::size_t LD_DATA_START = LD_HEADER_SIZE + 365 * LD_RECORD_SIZE; // 58,644

// Header offsets the writer fills per file.
inline constexpr std::size_t LD_HEADER_DATE = 94;     // 16 bytes, "%d/%m/%Y"
inline constexpr std::size_t LD_HEADER_TIME = 126;    // 16 bytes, "%H:%M:%S"
inline constexpr std::size_t LD_HEADER_DRIVER = 158;  // 64 bytes
inline constexpr std::size_t LD_HEADER_VEHICLE = 222; // 64 bytes
inline constexpr std::size_t LD_HEADER_VENUE = 350;   // 64 bytes

// The header image every file starts from: the device block, the channel-table offsets, the
// linked event, venue and vehicle blocks, and blank text fields; every other byte is zero.
std::vector<std::uint8_t> decode_ld_header_template();

// One byte per character: a code point below 256 is that byte, any other character is "?".
std::string to_latin1(std::string_view utf8);

// Writes `text` through to_latin1 into the field, cut to its width and zero-padded (a text
// that fills the field has no terminator).
void put_text_field(std::span<std::uint8_t> field, std::string_view utf8);

void put_u16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v);
void put_u32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v);

} // namespace gridlune::format_ld

/*
 * Stores little-endian integers and zero-padded Latin-1 text at given byte positions, and uses
 * these to build the constant start of an LD file. The template begins as LD_HEADER_SIZE zero
 * bytes, so whatever it does not set stays 0. Positions are not checked here: a caller must pass a
 * span that holds the whole field.
 */
#include "format_ld/header.hpp"

#include <algorithm>
#include <cstring>

#include "gridlune/support/byte_order.hpp"
#include "gridlune/support/text.hpp"

namespace gridlune::format_ld {

void put_u16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) {
  support::store_le(out.subspan(at, 2).data(), v);
}

void put_u32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) {
  support::store_le(out.subspan(at, 4).data(), v);
}

std::string to_latin1(std::string_view utf8) {
  return support::utf8_to_latin1(utf8);
}

void put_text_field(std::span<std::uint8_t> field, std::string_view utf8) {
  // Converted first, so that the cut below counts Latin-1 bytes and not UTF-8 ones.
  const std::string bytes = to_latin1(utf8);
  // Text that fills the field leaves no terminating zero; "ADL" in 8 bytes is followed by five.
  const std::size_t n = std::min(bytes.size(), field.size());
  std::memcpy(field.data(), bytes.data(), n);
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), std::uint8_t{0});
}

std::vector<std::uint8_t> decode_ld_header_template() {
  std::vector<std::uint8_t> h(LD_HEADER_SIZE, 0);
  const std::span<std::uint8_t> s(h);
  put_u32(s, 0, 64); // file marker
  put_u32(s, 8, static_cast<std::uint32_t>(LD_FIRST_RECORD));
  put_u32(s, 12, static_cast<std::uint32_t>(LD_DATA_START));
  put_u32(s, 36, 1'762); // event block
  put_u16(s, 64, 0);
  put_u16(s, 66, 16'960);
  put_u16(s, 68, 15);
  put_u32(s, 70, 12'007); // device serial number
  put_text_field(s.subspan(74, 8), "ADL");
  put_u16(s, 82, 420); // device version
  put_u16(s, 84, 128);
  put_u16(s, 86, 365);
  put_u16(s, 88, 365);
  put_u16(s, 90, 60);
  put_u16(s, 92, 1);
  put_u32(s, 1'502, 13'764'642);
  put_u16(s, 2'914, 4'918); // venue block
  put_u16(s, 6'016, 8'020); // vehicle block
  put_text_field(s.subspan(8'216, 32), "Car");
  return h;
}

} // namespace gridlune::format_ld

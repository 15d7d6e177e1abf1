// IBT bytes → LD image and sidecar document, in memory. Hostile variable offsets, types,
// counts and session texts must never read outside the frame records or crash the writer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "format_ibt/ibt_file.hpp"
#include "format_ld/convert.hpp"
#include "format_ld/ibt_source.hpp"
#include "format_ld/ld_image.hpp"
#include "format_ld/ldx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fl = gridlune::format_ld;
  auto file = gridlune::format_ibt::parse_ibt_bytes(std::span(data, size));
  if (!file)
    return 0;
  const auto layout = fl::ld_layout(file->frame_count);
  // Keep the in-memory image small; the size rules themselves are covered by the unit tests.
  if (!layout || layout->file_size > (8u << 20))
    return 0;
  const fl::IbtFrameSource source(*file);
  const fl::LdSessionInfo info = fl::ld_session_info(*file);
  const fl::LdHeaderTexts texts = fl::ld_header_texts(info, fl::first_player_car_idx(*file));
  const auto image = fl::build_ld_image(source, info, texts, {"01/01/2000", "00:00:00"});
  if (!image || image->bytes.size() != layout->file_size)
    __builtin_trap();
  const auto laps = fl::ldx_laps(image->lap_values, source.tick_rate());
  const auto doc = fl::ldx_document(fl::ldx_details(info, texts), laps);
  if (doc.empty())
    __builtin_trap();
  return 0;
}

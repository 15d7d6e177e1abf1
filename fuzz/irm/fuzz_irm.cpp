// Fuzz target for the IRM segment reader (the inspector's irm-dump): the header, the variable
// table and every record, on hostile bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "format_irm/reader.hpp"

namespace fi = gridlune::format_irm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto header = fi::read_irm_header(bytes);
  if (!header)
    return 0;
  if (header->header_len > size)
    __builtin_trap();
  fi::IrmRecordCursor cursor(bytes, header->header_len);
  volatile std::uint64_t sink = 0;
  for (;;) {
    const auto r = cursor.next();
    if (!r || !*r)
      break;
    if ((*r)->payload.data() + (*r)->payload.size() > data + size)
      __builtin_trap();
    sink = sink + (*r)->seq + (*r)->payload.size();
  }
  return 0;
}

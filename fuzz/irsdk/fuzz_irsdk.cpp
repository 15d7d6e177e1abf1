// Fuzz target for the SDK reader: the input is the whole shared-memory block. It is opened,
// frames are waited for while the "simulator" moves every tick on, and every variable's first
// entries are read by index and by name. Nothing may read outside the block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gridlune/support/byte_order.hpp"
#include "irsdk/connection.hpp"
#include "irsdk/fake_sdk.hpp"

namespace ir = gridlune::irsdk;
namespace layout = gridlune::telemetry_layout;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ir::FakeSdk sdk;
  sdk.image.assign(data, data + size);
  // The block ends exactly at the input's end, so any read past it is caught by ASan.
  sdk.image.shrink_to_fit();
  auto c = ir::open_irsdk({}, sdk);
  if (!c)
    return 0;
  volatile double sink = 0;
  for (int pass = 0; pass < 3; ++pass) {
    if (sdk.image.size() >= layout::kHeaderSize)
      for (std::size_t i = 0; i < 4; ++i) {
        std::uint8_t* tick =
            sdk.image.data() + layout::kBufEntriesOffset + layout::kBufEntrySize * i;
        gridlune::support::store_le(tick, gridlune::support::load_le<std::uint32_t>(tick) + 1u +
                                              static_cast<std::uint32_t>(pass));
      }
    const auto got = ir::wait_for_frame(*c, 0);
    if (got.kind == ir::FrameWaitKind::Disconnected)
      break;
    const ir::FrameView view = c->frame_view();
    const auto& vars = c->vars();
    for (std::size_t i = 0; i < vars.size() && i < 512; ++i) {
      for (std::uint32_t e = 0; e < 4; ++e) {
        if (const auto v = ir::get_value_at(view, i, e))
          sink = sink + ir::value_as_double(*v);
        (void)ir::get_int_at(view, i, e);
        (void)ir::get_bool_at(view, i, e);
      }
      const auto name = vars[i].name();
      if (const auto found = vars.find(name))
        (void)ir::get_int(view, name);
      (void)vars[i].description();
      (void)vars[i].unit();
    }
  }
  (void)ir::is_fresh(*c);
  return 0;
}

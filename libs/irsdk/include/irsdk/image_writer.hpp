#pragma once
// Writes the simulator's shared-memory layout (irsdk/layout.hpp) into a block of memory, the
// way the simulator publishes it: used by the simulator stand-in over real shared memory, and
// by tests and benchmarks over a plain buffer.
//
// Placement: the header at 0, the session-info region at 112 (its length is the region's
// capacity; the text is zero-padded), the variable headers after it, then the frame buffers,
// each starting on a 64-byte boundary.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "irsdk/layout.hpp"
#include "irsdk/var_list.hpp"

namespace gridlune::irsdk {

struct SdkImagePlan {
  std::int32_t ver = 2;
  std::int32_t tick_rate = 60;
  std::vector<IrsdkVarHeader> vars;
  std::int32_t buf_len = 0;
  std::int32_t num_buf = 3;
  std::size_t session_info_capacity = 512 * 1024;
};

// Where each part of the layout lands for a plan.
struct SdkImagePlacement {
  std::size_t session_info_offset = 0;
  std::size_t var_header_offset = 0;
  std::size_t buffer_offsets[telemetry_layout::kMaxBufs] = {};
  std::size_t total_size = 0;
};
SdkImagePlacement place_image(const SdkImagePlan& plan);

// Publishes into `image`, which must hold place_image(plan).total_size bytes and stay alive
// with the writer. One writer per image; readers in any process.
class SdkImageWriter {
public:
  // Lays out the header (status clear, no frame yet), the variable headers and an empty
  // session info (update counter 0).
  SdkImageWriter(std::span<std::uint8_t> image, SdkImagePlan plan);

  // Replaces the session-info text (cut to the region) and raises the update counter after it.
  void set_session_info(std::string_view text);
  // Writes one frame into the buffer after the one written last, marking that buffer
  // invalid while it is overwritten, then publishes `tick` as its tick count. `frame` is cut
  // or zero-padded to bufLen.
  void publish_frame(std::span<const std::uint8_t> frame, std::int32_t tick);
  // Sets or clears status bit 0 (the simulator is connected).
  void set_connected(bool connected);

  const SdkImagePlacement& placement() const noexcept { return place_; }
  std::int32_t session_info_update() const noexcept { return update_; }

private:
  std::span<std::uint8_t> image_;
  SdkImagePlan plan_;
  SdkImagePlacement place_;
  std::int32_t update_ = 0;
  std::int32_t next_buffer_ = 0;
};

} // namespace gridlune::irsdk

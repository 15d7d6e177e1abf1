/*
 * Builds a simulator image in memory that tests can fill frame by frame and read back. SdkSim
 * sizes the image from a plan, puts a writer over it, then sets the session info and the connected
 * state, so a new object is ready for publish(). The offsets in small_plan() and small_frame()
 * must stay in step, since each frame is filled by raw byte position.
 */
#pragma once
// A small simulator image in a FakeSdk: a few variables, three buffers, a session info.
// Header-only: link irsdk.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gridlune/support/byte_order.hpp"
#include "irsdk/fake_sdk.hpp"
#include "irsdk/image_writer.hpp"
#include "irsdk/layout.hpp"

namespace gridlune::testkit {

inline irsdk::SdkImagePlan small_plan() {
  irsdk::SdkImagePlan plan;
  plan.vars = {
      irsdk::IrsdkVarHeader::make("SessionTime", telemetry_layout::kDouble, 0, 1,
                                  "Seconds since session start", "s"),
      irsdk::IrsdkVarHeader::make("SessionState", telemetry_layout::kInt, 8),
      irsdk::IrsdkVarHeader::make("Speed", telemetry_layout::kFloat, 12, 1, "GPS vehicle speed",
                                  "m/s"),
      irsdk::IrsdkVarHeader::make("CarIdxLap", telemetry_layout::kInt, 16, 4),
  };
  // CarIdxLap takes four 4-byte ints from offset 16, so a frame ends at 16 + 4 * 4 = 32 bytes, the
  // size small_frame() uses.
  plan.buf_len = 32;
  plan.session_info_capacity = 256;
  return plan;
}

// A frame of the small plan whose values derive from `n`.
inline std::vector<std::uint8_t> small_frame(int n) {
  std::vector<std::uint8_t> f(32, 0);
  // With n = 120 the time is 2.0 s, the speed 60.0 and the laps are 120 to 123.
  const double t = n / 60.0;
  const std::int32_t state = 4;
  const float speed = static_cast<float>(n) * 0.5f;
  std::memcpy(f.data(), &t, 8);
  std::memcpy(f.data() + 8, &state, 4);
  std::memcpy(f.data() + 12, &speed, 4);
  for (int i = 0; i < 4; ++i) {
    const std::int32_t lap = n + i;
    std::memcpy(f.data() + 16 + 4 * i, &lap, 4);
  }
  return f;
}

struct SdkSim {
  irsdk::FakeSdk sdk;
  std::optional<irsdk::SdkImageWriter> writer;

  explicit SdkSim(irsdk::SdkImagePlan plan = small_plan(),
                  std::string session_info = "---\nWeekendInfo:\n") {
    // The image gets its size before the writer is made over it, and the plan is read here before
    // the next line moves it away.
    sdk.image.resize(irsdk::place_image(plan).total_size);
    writer.emplace(sdk.image, std::move(plan));
    writer->set_session_info(session_info);
    writer->set_connected(true);
  }
  void publish(int tick) { writer->publish_frame(small_frame(tick), tick); }
  // A header field, by byte offset.
  void poke(std::size_t offset, std::int32_t v) {
    // The bit pattern is kept, so a poked -1 comes back from peek() as -1.
    support::store_le(sdk.image.data() + offset, static_cast<std::uint32_t>(v));
  }
  std::int32_t peek(std::size_t offset) const {
    return support::load_le<std::int32_t>(sdk.image.data() + offset);
  }
};

} // namespace gridlune::testkit

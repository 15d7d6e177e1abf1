#pragma once
// The capture of the program's capture thread: the live source on the simulator's shared
// memory and the IRM engine, handing every closed segment to the uploader.

#include "gridlune/core/irm/irm_service.hpp"
#include "irsdk/sdk_system.hpp"

namespace gridlune::core::irm {

// A factory for IrmServiceOptions::capture. Each capture it builds opens its own connection to
// the simulator (1 ms poll, 30 s staleness, event waits) and waits up to a second per pass.
CaptureFactory live_capture_factory(irsdk::SdkSystem& sdk = irsdk::system_sdk());

} // namespace gridlune::core::irm

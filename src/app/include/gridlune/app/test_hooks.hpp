#pragma once
// Endpoints that only test builds of the program have, for the browser tests:
//   POST /__gl/test/emit   {"event","payload","target"?}: an event from the core
//   GET  /__gl/test/calls  {"<window>":["<command>",...]}: the commands each window called
//   GET  /__gl/test/outside-requests  ["<origin>",...]: the hosts off this computer that the
//        program was asked to reach, in the order first asked (see below)
// and the folder dialog's answer taken from the environment variable
// GRIDLUNE_TEST_DIALOG_RESULT (a path, or empty for a cancelled dialog).
//
// A test build sends nothing off this computer: with the hooks, every HTTP request of the
// process (the core's own and the interface's through the HTTP facility) to a host that is not
// a loopback one is refused before anything is sent, named on the standard error stream as
// "test build: refused a request off this computer: <origin>" and kept for the endpoint above,
// so that a test which forgot to point a service at its fake fails instead of reaching out.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "gridlune/app/bridge.hpp"
#include "gridlune/app/http_proxy.hpp"

namespace gridlune::app {

// The line the test build writes for each refused request, before the origin.
inline constexpr std::string_view kRefusedOutsideRequest =
    "test build: refused a request off this computer: ";

// Before bridge.start().
void install_test_hooks(Bridge& bridge);

// The interface's requests through the HTTP facility, with each origin that `map` names sent to
// its stand-in instead. `map`: "FROM=TO" pairs separated by blanks, each side an origin
// (scheme://host[:port]); the test build points the services that have no setting of their own
// (the track-assets service, the image hosts) at the fake services with it. The allow list is
// still checked against the page's own URL. An error names a malformed pair.
std::expected<std::unique_ptr<UpstreamClient>, std::string>
with_service_map(std::unique_ptr<UpstreamClient> inner, std::string_view map);

} // namespace gridlune::app

#pragma once
// Endpoints that only test builds of the program have, for the browser tests:
//   POST /__gl/test/emit   {"event","payload","target"?}: an event from the core
//   GET  /__gl/test/calls  {"<window>":["<command>",...]}: the commands each window called
// and the folder dialog's answer taken from the environment variable
// GRIDLUNE_TEST_DIALOG_RESULT (a path, or empty for a cancelled dialog).

#include "gridlune/app/bridge.hpp"

namespace gridlune::app {

// Before bridge.start().
void install_test_hooks(Bridge& bridge);

} // namespace gridlune::app

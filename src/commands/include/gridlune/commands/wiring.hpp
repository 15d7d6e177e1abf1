#pragma once
// The program's own services and facilities for AppState: what the start-up code and the
// inspector's invoke build the state from.

#include <memory>
#include <string>
#include <vector>

#include "gridlune/commands/app_state.hpp"
#include "gridlune/platform/autostart.hpp"

namespace gridlune::commands {

struct ServiceOptions {
  // The analytics uploader thread sends queued events to the hub service (off for tools, whose
  // events wait in the queue for the program).
  bool start_uploader = true;
  // The updater: the public key that release packages must be signed with (a setting of the
  // program) and the running version. Without a key there is no updater, and check_update
  // answers that it is not initialised.
  std::string updater_pubkey;
  std::string version;
  // Windows: the arguments the downloaded installer is started with.
  std::vector<std::string> installer_args;
  // Where IBT and IRM part uploads go: the hub service's origin. Empty: the program's built-in
  // hub (a configured fsServer serves analytics only). Test builds point it at the fakes.
  std::string hub_base_url;
};

// The services of the program that exist in this build, built over the context's paths and
// shell (events) and the simulator link (null until the link exists: never connected).
AppServices default_services(const CommandContext& context, std::shared_ptr<LinkPort> link,
                             const ServiceOptions& options = {});

// At a normal exit (and before a restart): analytics marks the run clean and stops its
// uploader; the token refresher, the IBT upload runs and the IRM upload workers stop, ending
// their exchanges at once (what was being sent stays queued or retryable).
void shutdown_services(AppState& state);

// The login item of the program: starts `executable` with --autostart.
platform::LoginItem program_login_item(std::filesystem::path executable);

} // namespace gridlune::commands

/*
 * Hands out one process-wide folder object, built on the first call.
 */
#include "gridlune/platform/known_folders.hpp"

namespace gridlune::platform {

const KnownFolders& system_known_folders() {
  static const XdgKnownFolders folders;
  return folders;
}

} // namespace gridlune::platform

// The update flow: checks, download and install, and the state the menus show.

export {
  checkForUpdate,
  checkForUpdateSilently,
  dismissUpdateError,
  downloadAndInstallUpdate,
  loadCurrentVersion,
  resetUpdater,
  restartToInstall,
  updaterStore,
  type UpdaterState,
} from "./updateFlow";

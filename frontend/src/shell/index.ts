// The shell as the interface sees it. Every other module reaches the program through here.

export { adoptWindowToken, currentWindowLabel, invoke, type InvokeArgs } from "./bridge";
export { invokeBatched, type BatchOptions } from "./batch";
export { ensureStream as connectWindow } from "./stream";
export { emit, emitTo, listen, once, type Event, type UnlistenFn } from "./event";
export {
  createWebviewWindow,
  DRAG_REGION_ATTRIBUTE,
  getAllWindows,
  getCurrentWindow,
  installDragRegions,
  Window,
  type Theme,
} from "./window";
export { fetch } from "./http";
export { getVersion, getName } from "./app";
export { exit, relaunch } from "./process";
export { downloadAndInstall, type DownloadEvent } from "./updater";

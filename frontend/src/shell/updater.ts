// The shell's updater: downloads and installs the update that the program's check found (held
// by the program under `rid`), reporting progress while it downloads.

import { invoke } from "./bridge";
import { listen } from "./event";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export async function downloadAndInstall(
  rid: number,
  onEvent?: (event: DownloadEvent) => void,
): Promise<void> {
  const channel = `updater://progress/${rid}`;
  const unlisten = onEvent
    ? await listen<DownloadEvent>(channel, (e) => onEvent(e.payload))
    : () => undefined;
  try {
    await invoke("plugin:updater|download_and_install", { rid, channel });
  } finally {
    unlisten();
  }
}

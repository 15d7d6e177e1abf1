// The update flow: what the last check found, the download with its progress, the restart. The
// core checks the channel's manifest (`check_update`) and keeps the found update under `rid`;
// the shell's updater downloads, verifies and installs it.

import { Store } from "@tanstack/react-store";
import { checkUpdate, setShowWindowOnNextLaunch } from "../../commands";
import type { UpdateMetadata } from "../../records";
import { downloadAndInstall, getVersion, relaunch, type DownloadEvent } from "../../shell";

export type UpdateStatus =
  "idle" | "checking" | "available" | "downloading" | "downloaded" | "error";

export interface UpdaterState {
  status: UpdateStatus;
  hasChecked: boolean;
  currentVersion: string | null;
  availableVersion: string | null;
  notes: string | null;
  progress: number | null;
  error: string | null;
}

const INITIAL: UpdaterState = {
  status: "idle",
  hasChecked: false,
  currentVersion: null,
  availableVersion: null,
  notes: null,
  progress: null,
  error: null,
};

// What the flow calls out of the interface; tests put fakes in its place.
export interface UpdateDeps {
  checkUpdate: () => Promise<UpdateMetadata | null>;
  getVersion: () => Promise<string>;
  setShowWindowOnNextLaunch: (enabled: boolean) => Promise<void>;
  downloadAndInstall: (rid: number, onEvent: (e: DownloadEvent) => void) => Promise<void>;
  relaunch: () => Promise<void>;
}

const realDeps: UpdateDeps = {
  checkUpdate,
  getVersion,
  setShowWindowOnNextLaunch,
  downloadAndInstall,
  relaunch,
};

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

export type UpdateFlow = ReturnType<typeof createUpdateFlow>;

// One update flow with its own store; `fakes` take the place of calls out of the interface.
export function createUpdateFlow(fakes: Partial<UpdateDeps> = {}) {
  const deps: UpdateDeps = { ...realDeps, ...fakes };
  const store = new Store<UpdaterState>({ ...INITIAL });

  // The shell updater's handle of the update the last successful check found.
  let pendingUpdate: UpdateMetadata | null = null;

  function patch(p: Partial<UpdaterState>): void {
    store.setState((s) => ({ ...s, ...p }));
  }

  function isBusy(): boolean {
    const { status } = store.state;
    return status === "checking" || status === "downloading";
  }

  async function loadCurrentVersion(): Promise<void> {
    if (store.state.currentVersion !== null) return;
    try {
      const version = await deps.getVersion();
      patch({ currentVersion: version });
    } catch (e) {
      console.warn("[update] 获取当前版本失败:", e);
    }
  }

  async function checkForUpdate(silent: boolean): Promise<void> {
    if (isBusy()) return;
    patch({ status: "checking", error: null });
    try {
      const found = await deps.checkUpdate();
      if (found) {
        pendingUpdate = found;
        patch({
          status: "available",
          hasChecked: true,
          availableVersion: found.version,
          notes: found.body ?? null,
          progress: null,
        });
      } else {
        pendingUpdate = null;
        patch({
          status: "idle",
          hasChecked: true,
          availableVersion: null,
          notes: null,
          progress: null,
        });
      }
    } catch (e) {
      console.warn("[update] 检查更新失败:", e);
      if (silent) patch({ status: "idle" });
      else patch({ status: "error", error: errorText(e) });
    }
  }

  function checkForUpdateSilently(): Promise<void> {
    return checkForUpdate(true);
  }

  async function restartToInstall(): Promise<void> {
    await deps.setShowWindowOnNextLaunch(true);
    await deps.relaunch();
  }

  async function downloadAndInstallUpdate(): Promise<void> {
    if (isBusy()) return;
    let update = pendingUpdate;
    if (!update) {
      try {
        update = await deps.checkUpdate();
      } catch {
        update = null;
      }
    }
    if (!update) {
      patch({ status: "idle" });
      return;
    }
    patch({ status: "downloading", progress: 0, error: null });
    try {
      await deps.setShowWindowOnNextLaunch(true);
      let received = 0;
      let total = 0;
      await deps.downloadAndInstall(update.rid, (event) => {
        if (event.event === "Started") {
          received = 0;
          total = event.data.contentLength ?? 0;
          patch({ progress: 0 });
        } else if (event.event === "Progress") {
          received += event.data.chunkLength;
          if (total > 0) patch({ progress: Math.min(99, Math.round((received / total) * 100)) });
        } else if (event.event === "Finished") {
          patch({ progress: 100 });
        }
      });
      patch({ status: "downloaded", progress: 100 });
      await restartToInstall();
    } catch (e) {
      try {
        await deps.setShowWindowOnNextLaunch(false);
      } catch (clearError) {
        console.warn("[update] 清除重启标记失败:", clearError);
      }
      console.error("[update] 下载/安装失败:", e);
      patch({ status: "error", error: errorText(e) });
    }
  }

  function dismissUpdateError(): void {
    patch({ status: "idle", error: null });
  }

  function resetUpdater(): void {
    pendingUpdate = null;
    patch({
      status: "idle",
      hasChecked: false,
      availableVersion: null,
      notes: null,
      progress: null,
      error: null,
    });
  }

  return {
    store,
    loadCurrentVersion,
    checkForUpdate,
    checkForUpdateSilently,
    restartToInstall,
    downloadAndInstallUpdate,
    dismissUpdateError,
    resetUpdater,
  };
}

// The page's update flow.
const flow = createUpdateFlow();
export const updaterStore = flow.store;
export const {
  loadCurrentVersion,
  checkForUpdate,
  checkForUpdateSilently,
  restartToInstall,
  downloadAndInstallUpdate,
  dismissUpdateError,
  resetUpdater,
} = flow;

// The silent update check of the main window: once, 3,000 ms after the frame has mounted, and
// never in developer mode. Yields the teardown.

import { isDevMode } from "../../commands";
import { checkForUpdateSilently, loadCurrentVersion } from "../update";

export const SILENT_UPDATE_DELAY_MS = 3000;

export function scheduleSilentUpdateCheck(): () => void {
  let cancelled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  void (async () => {
    try {
      await loadCurrentVersion();
    } catch (e) {
      console.warn("[update] 读取当前版本失败:", e);
    }
    let dev: boolean;
    try {
      dev = await isDevMode();
    } catch (e) {
      console.warn("[update] 读取开发者模式失败:", e);
      return;
    }
    if (dev || cancelled) return;
    timer = setTimeout(() => {
      if (!cancelled) void checkForUpdateSilently();
    }, SILENT_UPDATE_DELAY_MS);
  })();
  return () => {
    cancelled = true;
    if (timer !== undefined) clearTimeout(timer);
  };
}

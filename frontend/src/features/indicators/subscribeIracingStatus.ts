// Keeps iracingStore in step with the simulator link: one subscription per page, shared by every
// caller (the first call starts it; later calls get the same pending result).

import { getIracingConnection, IRACING_STATUS_EVENT } from "../../commands";
import type { IracingStatus } from "../../records";
import { listen, type UnlistenFn } from "../../shell";
import { setIracingStatus } from "./iracingStore";

let subscription: Promise<UnlistenFn | null> | null = null;

function apply(status: IracingStatus): void {
  setIracingStatus(status);
}

export function subscribeIracingStatus(): Promise<UnlistenFn | null> {
  subscription ??= (async () => {
    try {
      apply(await getIracingConnection());
    } catch (e) {
      console.warn("[iracing] 获取连接状态失败:", e);
    }
    try {
      const remove = await listen<IracingStatus>(IRACING_STATUS_EVENT, (e) => apply(e.payload));
      // Once removed, the next caller subscribes anew.
      return () => {
        subscription = null;
        remove();
      };
    } catch (e) {
      console.error("[iracing] 订阅连接状态失败:", e);
      return null;
    }
  })();
  return subscription;
}

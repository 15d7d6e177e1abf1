// The upload flow's subscriptions, installed once by the main shell: the picker's events feed the
// batches, and a sign-in starts the batches that waited for one.

import { IBT_EVENT } from "../../commands";
import type { IbtEvent } from "../../records";
import { sessionStore } from "../../services/session";
import { listen, type UnlistenFn } from "../../shell";
import { handleIbtEvent, resumeBatchesAfterLogin } from "./uploadStore";

// Later calls share the first call's result; once its handle has been called, the next call
// subscribes anew.
export function createUploadEvents(): () => Promise<UnlistenFn | null> {
  let subscription: Promise<UnlistenFn | null> | null = null;
  return () => {
    subscription ??= (async () => {
      let signedIn = false;
      const watcher = sessionStore.subscribe((state) => {
        const now = state.session !== null;
        if (now && !signedIn) void resumeBatchesAfterLogin();
        signedIn = now;
      });
      try {
        const remove = await listen<IbtEvent>(IBT_EVENT, (e) => void handleIbtEvent(e.payload));
        return () => {
          subscription = null;
          watcher.unsubscribe();
          remove();
        };
      } catch (e) {
        console.error("[upload] 订阅上传事件失败:", e);
        return null;
      }
    })();
    return subscription;
  };
}

// The main shell's subscriptions.
export const subscribeUploadEvents = createUploadEvents();

// Runs an action for every close of the main window that needs the user's answer, telling it
// whether hiding the window puts it in the tray (without a tray it is minimized instead). The
// registration completes asynchronously: a listener that arrives after the caller has torn down
// is removed at once.

import { CLOSE_REQUESTED_EVENT } from "../../commands";
import { listen } from "../../shell";

export function subscribeCloseRequested(action: (tray: boolean) => void): () => void {
  let disposed = false;
  let unlisten: (() => void) | null = null;
  listen<{ tray?: unknown } | null>(CLOSE_REQUESTED_EVENT, (e) =>
    action(e?.payload?.tray !== false),
  ).then(
    (remove) => {
      if (disposed) remove();
      else unlisten = remove;
    },
    (e) => console.error("[close] 订阅关闭请求失败:", e),
  );
  return () => {
    disposed = true;
    unlisten?.();
    unlisten = null;
  };
}

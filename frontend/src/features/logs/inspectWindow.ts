// The inspect window (label `inspect`): opened or brought to the front from the status bar, and
// whether it is open, as the main window learns it from the window's own announcements.

import { useEffect, useState } from "react";
import { createWebviewWindow, getAllWindows, listen, type Window } from "../../shell";
import { INSPECT_CLOSED_EVENT, INSPECT_OPENED_EVENT, INSPECT_WINDOW_LABEL } from "./logFormat";

async function findInspectWindow(): Promise<Window | null> {
  const windows = await getAllWindows();
  return windows.find((w) => w.label === INSPECT_WINDOW_LABEL) ?? null;
}

async function bringToFront(win: Window): Promise<void> {
  await win.unminimize().catch(() => undefined);
  await win.show();
  await win.setFocus();
}

export async function openInspectWindow(): Promise<void> {
  try {
    const existing = await findInspectWindow();
    if (existing) {
      await bringToFront(existing);
      return;
    }
  } catch (e) {
    console.warn("[inspect] 查询已有窗口失败:", e);
  }
  try {
    await createWebviewWindow(INSPECT_WINDOW_LABEL, {
      url: "/",
      title: "GridLune Inspect · Logs",
      width: 960,
      height: 720,
      minWidth: 560,
      minHeight: 400,
      center: true,
      decorations: true,
    });
  } catch (e) {
    console.error(
      "[inspect] 打开日志窗口失败（检查 capabilities 是否含 core:webview:allow-create-webview-window）:",
      e,
    );
    try {
      const again = await findInspectWindow();
      if (again) await bringToFront(again);
    } catch (focusError) {
      console.warn("[inspect] 兜底聚焦失败:", focusError);
    }
  }
}

export function useInspectOpen(): boolean {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let disposed = false;
    const removers: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (remove) => (disposed ? remove() : removers.push(remove)),
        () => undefined,
      );
    keep(listen(INSPECT_OPENED_EVENT, () => setOpen(true)));
    keep(listen(INSPECT_CLOSED_EVENT, () => setOpen(false)));
    return () => {
      disposed = true;
      removers.splice(0).forEach((r) => r());
    };
  }, []);
  return open;
}

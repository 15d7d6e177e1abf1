// Windows as the interface uses them: the current window's label and operations, finding the
// open windows, opening the inspect window, and the drag regions of the title bar.

import { currentWindowLabel, invoke } from "./bridge";
import { listen, type UnlistenFn } from "./event";

export type Theme = "light" | "dark";

export class Window {
  constructor(readonly label: string) {}

  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...args });
  }
  minimize(): Promise<void> {
    return this.call("minimize");
  }
  unminimize(): Promise<void> {
    return this.call("unminimize");
  }
  toggleMaximize(): Promise<void> {
    return this.call("toggle_maximize");
  }
  close(): Promise<void> {
    return this.call("close");
  }
  show(): Promise<void> {
    return this.call("show");
  }
  setFocus(): Promise<void> {
    return this.call("set_focus");
  }
  isMaximized(): Promise<boolean> {
    return this.call("is_maximized");
  }
  startDragging(): Promise<void> {
    return this.call("start_dragging");
  }
  setTheme(theme: Theme | null): Promise<void> {
    return this.call("set_theme", { value: theme });
  }
  onResized(handler: () => void): Promise<UnlistenFn> {
    return listen(`window://resized/${this.label}`, () => handler());
  }
}

let current: Promise<Window> | null = null;

export function getCurrentWindow(): Promise<Window> {
  current ??= currentWindowLabel().then((label) => new Window(label));
  return current;
}

export async function getAllWindows(): Promise<Window[]> {
  const labels = await invoke<string[]>("plugin:window|get_all_windows");
  return labels.map((l) => new Window(l));
}

export interface WebviewWindowOptions {
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  center?: boolean;
  decorations?: boolean;
}

// Opens a window of the program's own page under `label`. The program issues its token; a
// desktop shell shows it in a native window, a browser session opens it as a window of its own.
export async function createWebviewWindow(
  label: string,
  options: WebviewWindowOptions = {},
): Promise<Window> {
  const created = await invoke<{ label: string; url?: string; native?: boolean }>(
    "plugin:webview|create_webview_window",
    { options: { label, ...options } },
  );
  if (created.url && !created.native) {
    const features = `popup,width=${options.width ?? 1000},height=${options.height ?? 700}`;
    globalThis.open(created.url, label, features);
  }
  return new Window(created.label);
}

// Elements marked with this attribute move the window when dragged and maximize it on a double
// click; interactive elements inside them keep their own behaviour.
export const DRAG_REGION_ATTRIBUTE = "data-gl-drag-region";

export function installDragRegions(win: Window): () => void {
  const isRegion = (target: EventTarget | null) => {
    const el = target instanceof Element ? target : null;
    if (!el || !el.closest(`[${DRAG_REGION_ATTRIBUTE}]`)) return false;
    return !el.closest("button, a, input, select, textarea, [role=button], [role=menuitem]");
  };
  const down = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail > 1 || !isRegion(e.target)) return;
    e.preventDefault();
    void win.startDragging().catch(() => undefined);
  };
  const dbl = (e: MouseEvent) => {
    if (!isRegion(e.target)) return;
    void invoke("plugin:window|internal_toggle_maximize", { label: win.label }).catch(
      () => undefined,
    );
  };
  document.addEventListener("mousedown", down);
  document.addEventListener("dblclick", dbl);
  return () => {
    document.removeEventListener("mousedown", down);
    document.removeEventListener("dblclick", dbl);
  };
}

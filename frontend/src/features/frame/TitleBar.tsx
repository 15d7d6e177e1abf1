// The main window's own title bar (the window has no native frame): the logo that opens the app
// menu, the drag area, and the window buttons. The maximized state is asked again after every
// resize, so the middle button is right however the window got maximized.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import lockupBlue from "../../assets/gridlune-lockup-horizontal-blue.svg";
import lockupWhite from "../../assets/gridlune-lockup-horizontal-white.svg";
import {
  DRAG_REGION_ATTRIBUTE,
  getCurrentWindow,
  installDragRegions,
  type Window,
} from "../../shell";
import { cn } from "../../ui/cn";
import { useResolvedTheme } from "../theme";
import { AppMenu } from "./AppMenu";

export interface TitleBarProps {
  appMenuOpen: boolean;
  onAppMenuOpenChange: (open: boolean) => void;
}

// One guard for every window operation: no window, nothing happens; failures are logged.
function windowOp(op: (w: Window) => Promise<unknown>): void {
  let started: Promise<unknown>;
  try {
    started = getCurrentWindow().then((w) => {
      try {
        return op(w).catch((e) => console.warn("[titlebar] 窗口操作失败:", e));
      } catch (e) {
        console.warn("[titlebar] 窗口操作不可用:", e);
        return undefined;
      }
    });
  } catch (e) {
    console.warn("[titlebar] 窗口操作不可用:", e);
    return;
  }
  started.catch(() => undefined);
}

const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" };

function Glyph({ kind }: { kind: "minimize" | "maximize" | "restore" | "close" }) {
  return (
    <svg
      width="10"
      height="10"
      viewBox="0 0 10 10"
      fill="none"
      stroke="currentColor"
      strokeWidth="1"
      shapeRendering="crispEdges"
      aria-hidden
    >
      {kind === "minimize" && <line x1="1" y1="5" x2="9" y2="5" />}
      {kind === "maximize" && <rect x="1" y="1" width="8" height="8" />}
      {kind === "restore" && (
        <>
          <rect x="0.75" y="2.75" width="6.5" height="6.5" />
          <rect x="2.75" y="0.75" width="6.5" height="6.5" />
        </>
      )}
      {kind === "close" && (
        <>
          <line x1="1.5" y1="1.5" x2="8.5" y2="8.5" />
          <line x1="8.5" y1="1.5" x2="1.5" y2="8.5" />
        </>
      )}
    </svg>
  );
}

function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let disposed = false;
    let removeResize: (() => void) | null = null;
    let removeDrag: (() => void) | null = null;
    const ask = (w: Window) =>
      w.isMaximized().then(
        (m) => {
          if (!disposed) setMaximized(m);
        },
        (e) => console.warn("[titlebar] isMaximized 失败:", e),
      );
    getCurrentWindow().then(
      (w) => {
        if (disposed) return;
        removeDrag = installDragRegions(w);
        void ask(w);
        w.onResized(() => void ask(w)).then(
          (remove) => (disposed ? remove() : (removeResize = remove)),
          (e) => console.warn("[titlebar] 订阅窗口尺寸变化失败:", e),
        );
      },
      (e) => console.warn("[titlebar] 窗口操作不可用:", e),
    );
    return () => {
      disposed = true;
      removeResize?.();
      removeDrag?.();
    };
  }, []);
  return maximized;
}

export function TitleBar({ appMenuOpen, onAppMenuOpenChange }: TitleBarProps) {
  const { t } = useTranslation();
  const resolved = useResolvedTheme();
  const maximized = useMaximized();
  const lockup = resolved === "dark" ? lockupWhite : lockupBlue;

  const buttonClass =
    "flex h-full w-[46px] items-center justify-center text-muted-foreground transition-colors";
  const middle = maximized ? "restore" : "maximize";

  return (
    <header
      data-testid="title-bar"
      className="glass-panel relative z-20 flex h-9 shrink-0 items-stretch border-x-0 border-t-0 border-b-border/60 select-none"
    >
      <div {...dragRegion} className="flex items-center pr-1 pl-2">
        <AppMenu open={appMenuOpen} onOpenChange={onAppMenuOpenChange} lockup={lockup} />
      </div>
      <div {...dragRegion} aria-hidden className="flex-1" data-testid="title-drag" />
      <div className="flex h-full">
        <button
          type="button"
          aria-label={t("titleBar.minimize")}
          title={t("titleBar.minimize")}
          data-testid="window-minimize"
          className={cn(buttonClass, "hover:bg-accent hover:text-foreground")}
          onClick={() => windowOp((w) => w.minimize())}
        >
          <Glyph kind="minimize" />
        </button>
        <button
          type="button"
          aria-label={t(`titleBar.${middle}`)}
          title={t(`titleBar.${middle}`)}
          data-testid="window-maximize"
          className={cn(buttonClass, "hover:bg-accent hover:text-foreground")}
          onClick={() => windowOp((w) => w.toggleMaximize())}
        >
          <Glyph kind={middle} />
        </button>
        <button
          type="button"
          aria-label={t("titleBar.close")}
          title={t("titleBar.close")}
          data-testid="window-close"
          className={cn(buttonClass, "hover:bg-destructive hover:text-destructive-foreground")}
          onClick={() => windowOp((w) => w.close())}
        >
          <Glyph kind="close" />
        </button>
      </div>
    </header>
  );
}

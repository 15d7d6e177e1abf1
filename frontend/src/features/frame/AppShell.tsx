// The frame of the main window: title bar, the library (mounted for the page's life), the routed
// page, status bar and close confirmation; and the subscriptions that keep the interface in step
// with the core.

import { Outlet, useRouterState } from "@tanstack/react-router";
import { useCallback, useEffect, useState } from "react";
import { isDevMode } from "../../commands";
import type { UnlistenFn } from "../../shell";
import { cn } from "../../ui/cn";
import { TooltipProvider } from "../../ui/tooltip";
import { useSelector } from "@tanstack/react-store";
import { analyzerStore } from "../analyzer";
import { CloseConfirmDialog, subscribeCloseRequested } from "../close";
import { subscribeIracingStatus } from "../indicators";
import { LibraryView, libraryStore } from "../library";
import { sharedTrackId, usePrefetchTrackAssets } from "../tracks";
import { subscribeUploadEvents } from "../uploads";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";
import { scheduleSilentUpdateCheck } from "./updateSchedule";

// Keeps an asynchronously registered listener until teardown; one that arrives late is removed
// at once.
function keepUntilTeardown(registration: Promise<UnlistenFn | null>): () => void {
  let disposed = false;
  let remove: UnlistenFn | null = null;
  registration.then(
    (fn) => {
      if (disposed) fn?.();
      else remove = fn;
    },
    (e) => console.error("[shell] 订阅事件失败:", e),
  );
  return () => {
    disposed = true;
    remove?.();
    remove = null;
  };
}

export function AppShell() {
  const [closeConfirmOpen, setCloseConfirmOpen] = useState(false);
  const [closeToTray, setCloseToTray] = useState(true);
  const [appMenuOpen, setAppMenuOpen] = useState(false);
  const onLibrary = useRouterState({ select: (s) => s.location.pathname === "/" });

  // Mount order matters: track prefetch, close requests, developer mode, upload events,
  // simulator status, update check.
  usePrefetchTrackAssets(useSelector(analyzerStore, (s) => sharedTrackId(s.laps)));

  const openCloseConfirm = useCallback((tray: boolean) => {
    setCloseToTray(tray);
    setCloseConfirmOpen(true);
  }, []);
  useEffect(() => subscribeCloseRequested(openCloseConfirm), [openCloseConfirm]);

  useEffect(() => {
    isDevMode().then(
      (devMode) => libraryStore.setState((s) => ({ ...s, devMode })),
      (e) => console.warn("[shell] 读取开发者模式失败:", e),
    );
  }, []);

  useEffect(() => keepUntilTeardown(subscribeUploadEvents()), []);
  useEffect(() => keepUntilTeardown(subscribeIracingStatus()), []);
  useEffect(() => scheduleSilentUpdateCheck(), []);

  const openAppMenu = useCallback(() => setAppMenuOpen(true), []);

  return (
    <TooltipProvider delayDuration={200}>
      <div className="flex h-full flex-col" data-testid="app-shell">
        <TitleBar appMenuOpen={appMenuOpen} onAppMenuOpenChange={setAppMenuOpen} />
        <main className="relative min-h-0 flex-1 overflow-y-auto px-4 pt-4 pb-2">
          <div
            data-testid="library-holder"
            aria-hidden={!onLibrary}
            className={cn(
              onLibrary
                ? "h-full"
                : "pointer-events-none invisible absolute top-4 right-4 bottom-2 left-4",
            )}
          >
            <LibraryView />
          </div>
          <Outlet />
        </main>
        <StatusBar onOpenAppMenu={openAppMenu} />
        <CloseConfirmDialog
          open={closeConfirmOpen}
          onOpenChange={setCloseConfirmOpen}
          tray={closeToTray}
        />
      </div>
    </TooltipProvider>
  );
}

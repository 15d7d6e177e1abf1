// The telemetry library: the sources panel on the left, the pane of the selected source on the
// right. The frame keeps it mounted for the page's life, so its state survives the analysis page.

import { useSelector } from "@tanstack/react-store";
import { useEffect, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "../../ui/cn";
import { CloudLibraryPane } from "./CloudLibraryPane";
import { libraryStore } from "./libraryStore";
import { loadChannelOptions, resolveDefaultTelemetryDir } from "./localSource";
import { LocalLibraryPane } from "./LocalLibraryPane";
import { clampPanelWidth, PANEL_WIDTH_DEFAULT, SourcesPanel } from "./SourcesPanel";

// The folder found at start fills only what nothing else set first.
export function adoptDefaultDir(dir: string): void {
  if (!dir) return;
  libraryStore.setState((s) => ({
    ...s,
    dir: s.dir || dir,
    submittedDir: s.submittedDir || dir,
  }));
}

export function LibraryView() {
  const { t } = useTranslation();
  const source = useSelector(libraryStore, (s) => s.source);
  const [width, setWidth] = useState(PANEL_WIDTH_DEFAULT);
  // The local pane stays mounted once shown, so going back to it does not read the folder again.
  const [localShown, setLocalShown] = useState(source.kind === "local");
  if (source.kind === "local" && !localShown) setLocalShown(true);

  useEffect(() => {
    // The developer-mode flag is read by the frame, which mounts first.
    void loadChannelOptions();
    resolveDefaultTelemetryDir().then(adoptDefaultDir);
  }, []);

  const startDrag = (e: MouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = width;
    document.body.style.cursor = "col-resize";
    const move = (ev: globalThis.MouseEvent) => {
      ev.preventDefault();
      setWidth(clampPanelWidth(startWidth + (ev.clientX - startX)));
    };
    const up = () => {
      document.removeEventListener("mousemove", move);
      document.removeEventListener("mouseup", up);
      document.body.style.cursor = "";
    };
    document.addEventListener("mousemove", move);
    document.addEventListener("mouseup", up);
  };

  const local = source.kind === "local";
  return (
    <div data-testid="library-view" className="flex h-full min-h-0">
      <aside
        className="glass-panel shrink-0 rounded-lg border border-border"
        style={{ width }}
        data-testid="sources-panel"
      >
        <SourcesPanel />
      </aside>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={t("library.resizeSourcePanel")}
        onMouseDown={startDrag}
        className="group flex w-1.5 shrink-0 cursor-col-resize justify-center"
      >
        <div className="w-px bg-border group-hover:bg-primary group-active:bg-primary" />
      </div>
      <section className="min-w-0 flex-1">
        {(local || localShown) && (
          <div className={cn("h-full", !local && "hidden")}>
            <LocalLibraryPane source={{ kind: "local" }} />
          </div>
        )}
        {!local && <CloudLibraryPane source={source} />}
      </section>
    </div>
  );
}

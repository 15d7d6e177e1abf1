// The local source's pane: the files of the submitted folder, read by the core.

import { useSelector } from "@tanstack/react-store";
import { useCallback, useEffect, useRef, useState } from "react";
import { ListHeader } from "./ListHeader";
import { TelemetryList } from "./TelemetryList";
import {
  bumpLocalRefresh,
  libraryStore,
  setSubmittedDir,
  type LibrarySource,
} from "./libraryStore";
import type { TelemetryListItem, TelemetryListState } from "./listItems";
import { LocalListSource } from "./localSource";

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === "string" ? e : String(e);
}

// Loads are not serialised: each load takes a number, and only the newest one's answer is shown.
export function useLocalListState(): TelemetryListState {
  const submittedDir = useSelector(libraryStore, (s) => s.submittedDir);
  const tick = useSelector(libraryStore, (s) => s.localRefreshTick);
  const [items, setItems] = useState<TelemetryListItem[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [unreadable, setUnreadable] = useState<readonly string[]>([]);
  const generation = useRef(0);
  const source = useRef<LocalListSource | null>(null);

  const load = useCallback(async () => {
    const list = source.current;
    if (!list) return;
    const mine = ++generation.current;
    setLoading(true);
    setError("");
    try {
      const next = await list.loadList();
      if (mine !== generation.current) return;
      setItems(next);
      setUnreadable(list.unreadable);
    } catch (e) {
      if (mine !== generation.current) return;
      console.warn("[localSource] 读取本地遥测列表失败:", e);
      setError(errorText(e));
      setItems([]);
      setUnreadable([]);
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    source.current = new LocalListSource(submittedDir);
    void load();
  }, [submittedDir, load]);

  const firstTick = useRef(tick);
  useEffect(() => {
    if (tick === firstTick.current) return;
    void load();
  }, [tick, load]);

  const refresh = useCallback(() => void load(), [load]);
  return { items, loading, loadingMore: false, error, hasMore: false, refresh, unreadable };
}

// Refresh makes the submitted folder the shown one, or reloads it when they agree.
export function refreshLocal(): void {
  const { dir, submittedDir } = libraryStore.state;
  if (dir !== submittedDir) setSubmittedDir(dir);
  else bumpLocalRefresh();
}

export function LocalLibraryPane({ source }: { source: LibrarySource }) {
  const state = useLocalListState();
  return (
    <div className="flex h-full min-h-0 flex-col gap-2" data-testid="local-pane">
      <ListHeader source={source} onRefresh={refreshLocal} />
      <TelemetryList state={state} source={source} />
    </div>
  );
}

// The inspect window's copy of the log stream: at most 1000 entries, oldest first, each shown
// once whether it came in a batch, a snapshot, or both.

import { Store } from "@tanstack/react-store";
import { emit, listen, type UnlistenFn } from "../../shell";
import {
  INSPECT_LOGS_EVENT,
  INSPECT_OPENED_EVENT,
  INSPECT_SNAPSHOT_EVENT,
  INSPECT_SYNC_REQUEST_EVENT,
  LOG_RING_SIZE,
  type LogEntry,
} from "./logFormat";

export interface LogViewerState {
  entries: LogEntry[];
  maxSeq: number;
}

export const logViewerStore = new Store<LogViewerState>({ entries: [], maxSeq: 0 });

const lastN = (entries: LogEntry[]) =>
  entries.length > LOG_RING_SIZE ? entries.slice(entries.length - LOG_RING_SIZE) : entries;

export function appendBatch(s: LogViewerState, batch: readonly LogEntry[]): LogViewerState {
  const added = batch.filter((e) => e.seq > s.maxSeq);
  if (added.length === 0) return s;
  return {
    entries: lastN([...s.entries, ...added]),
    maxSeq: Math.max(s.maxSeq, added[added.length - 1].seq),
  };
}

export function mergeSnapshot(
  s: LogViewerState,
  untilSeq: number,
  snapshot: readonly LogEntry[],
): LogViewerState {
  const kept = s.entries.filter((e) => e.seq > untilSeq);
  const highestKept = kept.reduce((m, e) => Math.max(m, e.seq), 0);
  return {
    entries: lastN([...snapshot, ...kept]),
    maxSeq: Math.max(untilSeq, highestKept, s.maxSeq),
  };
}

export function clearViewer(): void {
  logViewerStore.setState(() => ({ entries: [], maxSeq: 0 }));
}

// Listens to the main window's batches and snapshots, then asks for the snapshot and announces
// the window. The program delivers to a window only the events it listens to, so the requests go
// out once both listeners are registered: a snapshot answered earlier would be lost. A failed
// registration or send is ignored. Yields the teardown.
export function connectLogStream(): () => void {
  let disposed = false;
  const removers: UnlistenFn[] = [];
  const keep = (registration: Promise<UnlistenFn>) =>
    registration.then(
      (remove) => (disposed ? remove() : void removers.push(remove)),
      () => undefined,
    );
  const registered = Promise.all([
    keep(
      listen<{ entries?: LogEntry[] }>(INSPECT_LOGS_EVENT, (e) =>
        logViewerStore.setState((s) => appendBatch(s, e.payload?.entries ?? [])),
      ),
    ),
    keep(
      listen<{ untilSeq?: number; entries?: LogEntry[] }>(INSPECT_SNAPSHOT_EVENT, (e) =>
        logViewerStore.setState((s) =>
          mergeSnapshot(s, e.payload?.untilSeq ?? 0, e.payload?.entries ?? []),
        ),
      ),
    ),
  ]);
  void registered.then(async () => {
    if (disposed) return;
    await emit(INSPECT_SYNC_REQUEST_EVENT).catch(() => undefined);
    await emit(INSPECT_OPENED_EVENT).catch(() => undefined);
  });
  return () => {
    disposed = true;
    removers.splice(0).forEach((remove) => remove());
  };
}

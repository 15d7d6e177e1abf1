// The inspect window's copy of the log stream: at most 1000 entries, oldest first, each shown
// once whether it came in a batch, a snapshot, or both.

import { Store } from "@tanstack/react-store";
import { LOG_RING_SIZE, type LogEntry } from "./logFormat";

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

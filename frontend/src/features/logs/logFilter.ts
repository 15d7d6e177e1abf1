// The log viewer's filters and level counts, kept apart from the page so they can be tested.

import { LOG_LEVELS, type LogEntry, type LogLevel, type LogSource } from "./logFormat";

export interface LogFilter {
  level: LogLevel | "all";
  source: LogSource | "all";
  search: string;
}

export function filterEntries(entries: readonly LogEntry[], f: LogFilter): LogEntry[] {
  const needle = f.search.trim().toLowerCase();
  return entries.filter(
    (e) =>
      (f.level === "all" || e.level === f.level) &&
      (f.source === "all" || e.source === f.source) &&
      (needle === "" || e.message.toLowerCase().includes(needle)),
  );
}

export function countLevels(entries: readonly LogEntry[]): Record<LogLevel, number> {
  const counts = Object.fromEntries(LOG_LEVELS.map((l) => [l, 0])) as Record<LogLevel, number>;
  for (const e of entries) counts[e.level] += 1;
  return counts;
}

export const FOLLOW_THRESHOLD_PX = 24;

export function isNearBottom(scrollHeight: number, scrollTop: number, clientHeight: number) {
  return scrollHeight - scrollTop - clientHeight < FOLLOW_THRESHOLD_PX;
}

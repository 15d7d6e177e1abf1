// What the list shows for one entry, local or cloud, and the search over the loaded entries.

import type { TelemetryFileInfo } from "../../records";
import type { CloudTelemetry } from "../../services/cloudRecords";

interface ListItemBase {
  id: string;
  displayName: string;
  trackName: string;
  car: string;
  driver: string;
  tickRate: number;
}

export type TelemetryListItem =
  | (ListItemBase & { source: "local"; raw: TelemetryFileInfo })
  | (ListItemBase & { source: "server"; raw: CloudTelemetry });

export interface TelemetryListState {
  items: TelemetryListItem[];
  loading: boolean;
  loadingMore: boolean;
  error: string;
  hasMore: boolean;
  refresh: () => void;
  loadMore?: () => void;
  // Cloud lists only; resolves true when the record was deleted.
  remove?: (item: TelemetryListItem) => Promise<boolean>;
  // Local list only: the folder's .ibt files that could not be read (left out of `items`).
  unreadable?: readonly string[];
}

// Entries in the core's order; the list does not sort them.
export function localListItems(files: readonly TelemetryFileInfo[]): TelemetryListItem[] {
  return files.map((f) => ({
    id: f.filePath,
    displayName: f.displayName,
    trackName: f.trackName,
    car: f.car,
    driver: f.driver,
    tickRate: f.tickRate,
    source: "local" as const,
    raw: f,
  }));
}

export function cloudListItem(r: CloudTelemetry): TelemetryListItem {
  return {
    id: r.telemetryId,
    displayName: r.sourceFile,
    trackName: r.fileMeta.trackName,
    car: r.fileMeta.carScreenName,
    driver: r.fileMeta.driverName,
    tickRate: r.tickRate,
    source: "server",
    raw: r,
  };
}

export function searchItems(
  items: readonly TelemetryListItem[],
  query: string,
): TelemetryListItem[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...items];
  return items.filter((i) =>
    [i.displayName, i.trackName, i.car, i.driver].join(" ").toLowerCase().includes(q),
  );
}

export function itemSubtitle(item: TelemetryListItem): string {
  const parts = [item.trackName, item.car, item.driver].filter((p) => p !== "");
  return parts.length > 0 ? parts.join(" · ") : "—";
}

export function lapCount(item: TelemetryListItem): number {
  return item.source === "local" ? item.raw.laps.length : item.raw.parts.length;
}

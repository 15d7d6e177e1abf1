// The options of the filter bar's pickers: the service's track and car lists (fetched once per
// run and shared, asked again after a failure), the season years, and the picker's text match.

import { apiRequest } from "../../services/apiClient";

export interface PickerOption {
  value: number;
  label: string;
  sublabel?: string;
}

export interface TrackEntry {
  trackId: number;
  trackName: string;
  trackConfig: string;
}

export interface CarEntry {
  carId: number;
  carName: string;
}

function failureText(reply: unknown, fallback: string): string {
  const r = (reply ?? {}) as { errorMsg?: unknown; message?: unknown };
  return (
    (typeof r.errorMsg === "string" && r.errorMsg) ||
    (typeof r.message === "string" && r.message) ||
    fallback
  );
}

function text(v: unknown): string {
  return v === null || v === undefined ? "" : String(v);
}

// One kept request per list: a list that loaded is fetched once; a failure yields an empty list
// and forgets the request, so the next filter bar asks again.
function keptList<T>(
  path: string,
  fallback: string,
  logTag: string,
  entry: (raw: Record<string, unknown>) => T | null,
): { load: () => Promise<T[]> } {
  let kept: Promise<T[]> | null = null;
  const fetchList = async (): Promise<T[]> => {
    const reply = await apiRequest<unknown>(path);
    if (!reply || reply.success !== true || !Array.isArray(reply.data))
      throw new Error(failureText(reply, fallback));
    const out: T[] = [];
    for (const raw of reply.data) {
      if (typeof raw !== "object" || raw === null) continue;
      const e = entry(raw as Record<string, unknown>);
      if (e) out.push(e);
    }
    return out;
  };
  return {
    load() {
      kept ??= fetchList().catch((e: unknown) => {
        console.warn(logTag, e instanceof Error ? e.message : e);
        kept = null;
        return [];
      });
      return kept;
    },
  };
}

// The track and car lists of the filter bars, each fetched once.
export function createFilterLists() {
  const tracks = keptList<TrackEntry>(
    "/common/tracks",
    "Failed to load tracks",
    "[library] 赛道列表加载失败:",
    (r) => {
      const trackId = Number(r.trackId);
      if (r.trackId === null || r.trackId === undefined || !Number.isFinite(trackId)) return null;
      return { trackId, trackName: text(r.trackName), trackConfig: text(r.trackConfig) };
    },
  );

  const cars = keptList<CarEntry>(
    "/car/detail/all",
    "Failed to load cars",
    "[library] 车辆列表加载失败:",
    (r) => {
      const carId = Number(r.carId);
      if (r.carId === null || r.carId === undefined || !Number.isFinite(carId)) return null;
      return { carId, carName: text(r.carName) };
    },
  );
  return { loadTrackList: tracks.load, loadCarList: cars.load };
}

// The page's lists.
export const { loadTrackList, loadCarList } = createFilterLists();

export function trackOptions(list: readonly TrackEntry[]): PickerOption[] {
  return list.map((t) => ({
    value: t.trackId,
    label: t.trackName,
    ...(t.trackConfig ? { sublabel: t.trackConfig } : {}),
  }));
}

export function carOptions(list: readonly CarEntry[]): PickerOption[] {
  return list.map((c) => ({ value: c.carId, label: c.carName }));
}

// From the current local year down to 2016, newest first.
export function seasonYearOptions(now = new Date()): PickerOption[] {
  const out: PickerOption[] = [];
  for (let y = now.getFullYear(); y >= 2016; y--) out.push({ value: y, label: String(y) });
  return out;
}

export const QUARTER_OPTIONS: PickerOption[] = [1, 2, 3, 4].map((q) => ({
  value: q,
  label: String(q),
}));

// Every whitespace-separated term of the field must occur in "label sublabel"; no terms match all.
export function matchOptions(options: readonly PickerOption[], field: string): PickerOption[] {
  const terms = field.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (terms.length === 0) return [...options];
  return options.filter((o) => {
    const hay = `${o.label} ${o.sublabel ?? ""}`.toLowerCase();
    return terms.every((t) => hay.includes(t));
  });
}

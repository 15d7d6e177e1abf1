// Sectors of the lap and the time a lap took through each of them.

import type { NumberList, SeriesData } from "../../commands";

export interface LapSector {
  index: number;
  name: string;
  startPct: number;
  endPct: number;
}

// From the file's sector starts (lap percent). A trailing start of 100 would make an empty last
// sector, so it is dropped.
export function sectorsFromStarts(
  starts: readonly (number | null)[] | null | undefined,
): LapSector[] {
  const list = (starts ?? []).filter(
    (v): v is number => typeof v === "number" && Number.isFinite(v),
  );
  while (list.length > 0 && list[list.length - 1]! >= 100) list.pop();
  if (list.length === 0) return [{ index: 0, name: "S1", startPct: 0, endPct: 100 }];
  const bounds = list[0] === 0 ? [...list, 100] : [0, ...list, 100];
  return bounds.slice(0, -1).map((start, i) => ({
    index: i,
    name: `S${i + 1}`,
    startPct: start,
    endPct: bounds[i + 1]!,
  }));
}

// Lap percent made non-decreasing: where the reading steps back, the previous maximum holds.
// A lap whose first samples still read the end of the previous lap (above 90 %, then below 10 %
// within a few samples) starts at 0 instead, or the whole lap would hold at that maximum.
export function runningMax(
  pct: ArrayLike<number | null | undefined>,
  length: number = pct.length,
): number[] {
  const n = Math.min(length, pct.length);
  const out = new Array<number>(n);
  let max = -Infinity;
  let start = 0;
  const first = pct[0];
  if (typeof first === "number" && first > 90) {
    for (let i = 1; i < Math.min(n, 30); i++) {
      const v = pct[i];
      if (typeof v === "number" && v < 10) {
        start = i;
        break;
      }
    }
  }
  for (let i = 0; i < start; i++) out[i] = 0;
  if (start > 0) max = 0;
  for (let i = start; i < n; i++) {
    const v = pct[i];
    if (typeof v === "number" && !Number.isNaN(v) && v > max) max = v;
    out[i] = max;
  }
  return out;
}

export function timeAtPct(P: readonly number[], T: NumberList, x: number): number | null {
  const n = P.length;
  if (n === 0 || T.length !== n) return null;
  const t = (i: number) => T[i] ?? null;
  if (x <= P[0]!) return t(0);
  if (x >= P[n - 1]!) return t(n - 1);
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (P[mid]! <= x) lo = mid;
    else hi = mid;
  }
  const a = t(lo);
  const b = t(hi);
  if (P[hi]! > P[lo]!) {
    if (a === null || b === null) return null;
    return a + ((b - a) * (x - P[lo]!)) / (P[hi]! - P[lo]!);
  }
  return b;
}

export function sectorTimes(
  series: Pick<SeriesData, "time" | "pct"> | null | undefined,
  sectors: readonly LapSector[],
): (number | null)[] {
  const none = () => sectors.map(() => null);
  if (!series || sectors.length === 0) return none();
  const T = series.time ?? [];
  const P = runningMax(series.pct ?? []);
  if (P.length === 0 || T.length !== P.length) return none();
  let previous = timeAtPct(P, T, sectors[0]!.startPct);
  return sectors.map((s) => {
    const current = timeAtPct(P, T, s.endPct);
    const time =
      previous !== null && current !== null && current > previous ? current - previous : null;
    previous = current;
    return time;
  });
}

export interface SectorTimeRow {
  key: string;
  label: string;
  color: string;
  lapTime: number;
  driver: string;
  times: (number | null)[];
  // false for a lap that is no fair yardstick: its times are never a sector's best
  clean?: boolean;
}

export interface SectorCell {
  time: number | null;
  best: boolean;
  delta: number | null;
}

// The table's cells: row by sector, with best marks and deltas to the first (reference) row.
export function sectorCells(rows: readonly SectorTimeRow[], sectorCount: number): SectorCell[][] {
  const best: (number | null)[] = [];
  for (let s = 0; s < sectorCount; s++) {
    let b: number | null = null;
    for (const r of rows) {
      if (r.clean === false) continue;
      const t = r.times[s];
      if (t !== null && t !== undefined && (b === null || t < b)) b = t;
    }
    best.push(b);
  }
  const ref = rows[0];
  return rows.map((row, ri) =>
    Array.from({ length: sectorCount }, (_, s) => {
      const time = row.times[s] ?? null;
      const refTime = ref?.times[s] ?? null;
      return {
        time,
        best: time !== null && time === best[s],
        delta: ri > 0 && time !== null && refTime !== null ? time - refTime : null,
      };
    }),
  );
}

export function formatDelta(delta: number): string {
  return `${delta > 0 ? "+" : "-"}${Math.abs(delta).toFixed(3)}`;
}

export function deltaTone(delta: number): "slower" | "faster" | "even" {
  return delta > 0.0005 ? "slower" : delta < -0.0005 ? "faster" : "even";
}

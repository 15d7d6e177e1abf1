// The G-force plot's scale and the sample nearest a lap percent.

export interface GForceLap {
  key: string;
  color: string;
  pct: number[];
  lat: (number | null)[];
  long: (number | null)[];
}

export const G_RADIUS = 42;

export function gForceScale(laps: readonly GForceLap[]) {
  let peak = 0;
  for (const lap of laps) {
    for (const v of lap.lat) peak = Math.max(peak, Math.abs(v ?? 0));
    for (const v of lap.long) peak = Math.max(peak, Math.abs(v ?? 0));
  }
  const full = Math.max(1, Math.ceil(peak * 1.05 * 2) / 2);
  const k = G_RADIUS / full;
  const rings: number[] = [];
  for (let g = 1; g <= Math.floor(full + 1e-6); g++) rings.push(g);
  return { peak, full, k, rings };
}

// `pct` must be non-decreasing (see runningMax).
export function nearestSample(pct: readonly number[], x: number): number | null {
  const n = pct.length;
  if (n === 0) return null;
  if (x <= pct[0]!) return 0;
  if (x >= pct[n - 1]!) return n - 1;
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (pct[mid]! <= x) lo = mid;
    else hi = mid;
  }
  return x - pct[lo]! <= pct[hi]! - x ? lo : hi;
}

export function dotPosition(lap: GForceLap, index: number, k: number): { cx: string; cy: string } {
  return {
    cx: (50 + (lap.lat[index] ?? 0) * k).toFixed(2),
    cy: (50 + (lap.long[index] ?? 0) * k).toFixed(2),
  };
}
